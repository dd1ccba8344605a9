/*
 * Turns the window's small markup into Qt rich text for a frameless text browser, and keeps that
 * browser's bottom above a sibling widget below it. The height GiveWayTo records is the one
 * FitAbove returns to, recomputed whenever the sibling is shown, hidden or moved.
 */
#include "app/RichLabel.h"

#include <algorithm>

#include <QEvent>
#include <QTextDocument>
#include <QUrl>

namespace ostrel {

QString MarkupToRichText(const QString& markup)
{
    QString out;
    QString link;
    bool inLink = false;
    bool paragraphOpen = false;
    // Both the address and the shown text are the collected link text, each HTML-escaped once.
    auto flushLink = [&] {
        out += QStringLiteral("<a href=\"%1\">%2</a>").arg(link.toHtmlEscaped(), link.toHtmlEscaped());
        link.clear();
        inLink = false;
    };
    int i = 0;
    while (i < markup.size()) {
        if (markup[i] == u'<') {
            int close = markup.indexOf(u'>', i);
            // A "<" with no ">" after it is no tag and is copied as text.
            if (close > i) {
                const QString tag = markup.mid(i + 1, close - i - 1).toLower();
                bool known = true;
                // Tags match case-insensitively; the first "<p>" opens a paragraph and each later
                // one closes the previous.
                if (tag == u"p") {
                    if (inLink)
                        flushLink();
                    out += paragraphOpen ? QStringLiteral("</p><p>") : QStringLiteral("<p>");
                    paragraphOpen = true;
                } else if (tag == u"br") {
                    if (inLink)
                        flushLink();
                    out += QStringLiteral("<br>");
                } else if (tag == u"b" && !inLink) {
                    out += QStringLiteral("<b>");
                } else if (tag == u"/b" && !inLink) {
                    out += QStringLiteral("</b>");
                } else if (tag == u"link" && !inLink) {
                    inLink = true;
                } else if (tag == u"/link" && inLink) {
                    flushLink();
                } else {
                    // An unknown tag is not consumed: its "<" is copied escaped and the rest
                    // follows character by character.
                    known = false;
                }
                if (known) {
                    i = close + 1;
                    continue;
                }
            }
        }
        if (inLink)
            link += markup[i];
        else
            out += QString(markup[i]).toHtmlEscaped();
        ++i;
    }
    if (inLink)
        flushLink();
    if (paragraphOpen)
        out += QStringLiteral("</p>");
    return QStringLiteral("<qt>") + out + QStringLiteral("</qt>");
}

TRichLabel::TRichLabel(QWidget* parent) : QTextBrowser(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // Clicks reach the program only through LinkClick; the browser neither follows nor opens the
    // address.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The page shows through, as behind a label.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& address) {
        emit LinkClick(address.toString());
    });
}

void TRichLabel::GiveWayTo(QWidget* below)
{
    if (below_)
        below_->removeEventFilter(this);
    below_ = below;
    fullHeight_ = height();
    if (below_)
        below_->installEventFilter(this);
    FitAbove();
}

bool TRichLabel::eventFilter(QObject* watched, QEvent* event)
{
    // The sibling's own resizes are not watched, only its visibility changes and moves.
    if (watched == below_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent
                              || event->type() == QEvent::Move))
        FitAbove();
    return QTextBrowser::eventFilter(watched, event);
}

void TRichLabel::FitAbove()
{
    constexpr int kGap = 3;
    int bottom = y() + fullHeight_;
    // Example: label at y 10, full height 100, visible sibling at y 80: bottom is min(110, 77), so
    // the height is 67; a sibling above the label gives height 0.
    if (below_ && below_->isVisibleTo(parentWidget()))
        bottom = std::min(bottom, below_->y() - kGap);
    resize(width(), std::max(bottom - y(), 0));
}

void TRichLabel::SetCaption(const QString& markup)
{
    caption_ = markup;
    setHtml(MarkupToRichText(markup));
}

} // namespace ostrel
