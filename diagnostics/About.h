#pragma once
// The About box: product, version, copyright, the product's web page, the open-source notice
// (or the readme beside the program), and the button that prepares the support request mail.
// Created once after the main window and kept for the whole run.
#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QEvent;
class QPixmap;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QWidget;

namespace ostrel {

// What the box needs from the main window, read at the moment it is needed.
struct AboutFormSources {
    std::string appName;                              // AppName
    std::function<std::string()> officeVersion;       // OfficeVersion
    std::function<std::string()> logFileName;         // the error log's file name
    std::function<std::string()> settingsFileName;    // config.xml's file name
    // Defaults for the program; tests point them elsewhere.
    std::function<std::string()> windowsProductName;  // empty: the operating system's product name
    std::string readmePath;                           // empty: readme_orvel.txt beside the program
};

class TAboutForm : public QDialog {
public:
    // The main window is the owner: the box is centred over it and destroyed with it.
    TAboutForm(QWidget* mainWindow, AboutFormSources sources);

    // Fills the texts; runs on every show.
    void FormShow();
    // Prepares the support request mail and hands it to the mail program. Needs nothing the box
    // shows, so it runs while the box is hidden. Raises like any handler; the caller swallows.
    void SendErrorReportButtonClick(QObject* sender);
    void OKButtonClick(QObject* sender);
    // Opens the product's web page with the desktop's handler.
    void WebPageLinkClick(QObject* sender);

    // The controls, named as in the form's design.
    QWidget* MainPanel = nullptr;
    QLabel* VexoraLogo = nullptr;
    QLabel* AboutText = nullptr;
    QLabel* WebPageLink = nullptr;
    QPlainTextEdit* LicMemo = nullptr;
    QPushButton* SendErrorReportButton = nullptr;
    QPushButton* OKButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetLinkCaption(QLabel* label, const std::string& markup);
    // Places the controls for the captions and the font: the design's places where they fit,
    // every text whole, the link right below the logo and the About text; the box grows where the
    // font needs more room than the design's.
    void ArrangeControls();

    AboutFormSources sources_;
};

// Runs the send action the way an event handler runs: an error ends it silently (the error log
// has recorded it where it was raised). For the button and the menu command alike.
void RunSendErrorReport(TAboutForm& form, QObject* sender) noexcept;

// The maker's logo as drawn on the box.
QPixmap VexoraLogoPixmap(int size);

} // namespace ostrel
