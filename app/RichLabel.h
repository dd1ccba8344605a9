#pragma once
// A label for the window's small markup: "<p>" starts a paragraph, "<br>" breaks the line,
// "<b>"..."</b>" is bold and "<link>" starts a link that runs to "</link>" or to the end.
// Every other character is shown as it is.
#include <QPointer>
#include <QTextBrowser>
#include <QString>

namespace ostrel {

// The markup as Qt rich text; link texts become anchors whose address is the link text.
QString MarkupToRichText(const QString& markup);

// Shows the markup without a frame or a background of its own. Lines wrap at word boundaries,
// and a word wider than the label (a long path) is broken wherever it must, so no text runs past
// the right edge; text taller than the label can be scrolled. Takes no keyboard focus.
class TRichLabel : public QTextBrowser {
    Q_OBJECT
public:
    explicit TRichLabel(QWidget* parent = nullptr);
    void SetCaption(const QString& markup);
    QString Caption() const { return caption_; }
    // While `below` (a sibling under the label) is shown, the label ends above it; while it is
    // hidden, the label has the height it has now.
    void GiveWayTo(QWidget* below);

signals:
    // The text of the clicked link.
    void LinkClick(const QString& linkText);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitAbove();

    QString caption_;
    QPointer<QWidget> below_;
    int fullHeight_ = 0;
};

} // namespace ostrel
