/*
 * Builds a tree from backslash-separated folder paths in a modal OK/Cancel dialog, storing on each
 * node the list position of the path that ends there. Nodes that only stand for a parent carry -1,
 * so ChosenIndex, Select and the OK button all treat them as not choosable.
 */
#include "app/StoreFolderDialog.h"

#include <QDialogButtonBox>
#include <QHash>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ostrel {
namespace {

constexpr int kIndexRole = Qt::UserRole;

// "\\Store\Folder\Sub" as its names: "Store", "Folder", "Sub".
QStringList PathNames(const QString& folderPath)
{
    // Any number of leading backslashes is stripped and empty parts are skipped, so a doubled
    // separator adds no name.
    QString rest = folderPath;
    while (rest.startsWith(QLatin1Char('\\')))
        rest.remove(0, 1);
    return rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

} // namespace

TStoreFolderDialog::TStoreFolderDialog(const QStringList& folderPaths, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("StoreFolderDialog"));
    setWindowTitle(QStringLiteral("Select Folder"));
    setModal(true);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("FolderTree"));
    tree_->setHeaderHidden(true);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_);
    layout->addWidget(buttons_);

    // A folder whose parent is not listed hangs under a node of the parent's name that cannot
    // be chosen itself.
    QHash<QString, QTreeWidgetItem*> nodes;
    for (int i = 0; i < folderPaths.size(); ++i) {
        const QStringList names = PathNames(folderPaths[i]);
        QTreeWidgetItem* parentItem = nullptr;
        QString key;
        for (const QString& name : names) {
            // The key is the path rebuilt from its names, so two paths that differ only in extra
            // backslashes share one node.
            key += QLatin1Char('\\') + name;
            QTreeWidgetItem*& node = nodes[key];
            if (!node) {
                node = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree_);
                node->setText(0, name);
                node->setData(0, kIndexRole, -1);
            }
            parentItem = node;
        }
        // A later path ending at an existing node overwrites its index, so a duplicated path keeps
        // its last position; a path with no names sets nothing.
        if (parentItem)
            parentItem->setData(0, kIndexRole, i);
    }
    tree_->expandAll();

    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { UpdateOk(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] {
        // A double click on a parent-only node does nothing.
        if (ChosenIndex())
            accept();
    });
    UpdateOk();
    resize(360, 320);
}

std::optional<int> TStoreFolderDialog::ChosenIndex() const
{
    const QTreeWidgetItem* item = tree_->currentItem();
    if (!item)
        return std::nullopt;
    const int index = item->data(0, kIndexRole).toInt();
    if (index < 0)
        return std::nullopt;
    return index;
}

bool TStoreFolderDialog::Select(const QString& folderPath)
{
    QTreeWidgetItem* found = nullptr;
    // Each name must match a child's caption exactly, case included, one level at a time; the
    // first match is taken.
    for (const QString& name : PathNames(folderPath)) {
        QTreeWidgetItem* next = nullptr;
        const int count = found ? found->childCount() : tree_->topLevelItemCount();
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* child = found ? found->child(i) : tree_->topLevelItem(i);
            if (child->text(0) == name)
                next = child;
        }
        if (!next)
            return false;
        found = next;
    }
    // On failure the current item stays as it was.
    if (!found || found->data(0, kIndexRole).toInt() < 0)
        return false;
    tree_->setCurrentItem(found);
    return true;
}

void TStoreFolderDialog::UpdateOk()
{
    // Runs whenever the current item changes, so OK is enabled only on a listed folder.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(ChosenIndex().has_value());
}

} // namespace ostrel
