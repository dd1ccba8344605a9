#pragma once
// A label for the window's small markup: "<p>" starts a paragraph, "<br>" breaks the line,
// "<b>"..."</b>" is bold and "<link>" starts a link that runs to "</link>" or to the end.
// Every other character is shown as it is.
#include <QLabel>
#include <QString>

namespace ostrel {

// The markup as Qt rich text; link texts become anchors whose address is the link text.
QString MarkupToRichText(const QString& markup);

class TRichLabel : public QLabel {
    Q_OBJECT
public:
    explicit TRichLabel(QWidget* parent = nullptr);
    void SetCaption(const QString& markup);
    QString Caption() const { return caption_; }

signals:
    // The text of the clicked link.
    void LinkClick(const QString& linkText);

private:
    QString caption_;
};

} // namespace ostrel
