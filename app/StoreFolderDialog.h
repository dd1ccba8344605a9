#pragma once
// The store's folder picker as the window shows it: the store's folder paths
// ("\\Store\Folder\Sub") as a tree, modal, with OK and Cancel. The store library asks for it
// through its picker callback (StoreFolderPicker.h); the dialog itself only knows the paths.
#include <QDialog>
#include <QStringList>

#include <optional>

class QDialogButtonBox;
class QTreeWidget;

namespace ostrel {

class TStoreFolderDialog : public QDialog {
    Q_OBJECT
public:
    TStoreFolderDialog(const QStringList& folderPaths, QWidget* parent = nullptr);

    // The position in the path list of the selected folder, or nothing.
    std::optional<int> ChosenIndex() const;
    // Selects the folder of that path; false when the dialog does not show it.
    bool Select(const QString& folderPath);

    QTreeWidget* Tree() const { return tree_; }
    QDialogButtonBox* Buttons() const { return buttons_; }

private:
    void UpdateOk();

    QTreeWidget* tree_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

} // namespace ostrel
