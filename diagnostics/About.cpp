#include "diagnostics/About.h"

#include "diagnostics/AboutTexts.h"
#include "diagnostics/ProductInfo.h"
#include "diagnostics/SupportMail.h"
#include "platform/Shell.h"
#include "platform/SystemInfo.h"

#include <QFont>
#include <QFontMetrics>
#include <QStyle>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

namespace ostrel {

namespace {

// The design's client area; the box grows beyond it only where its font needs more room.
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 272;
constexpr int kMargin = 8;
constexpr int kBottomMargin = 7;
constexpr int kSpacing = 8;      // between the logo and texts, the link and the memo
constexpr int kButtonGap = 6;    // between the buttons, and between the memo and the buttons
constexpr int kAboutTextLeft = 86;
constexpr int kLinkLineHeight = 13;
constexpr int kMemoLeastLines = 3;

// A button as wide and high as the design has it, or as its text with the style's margins and
// frame needs (the style's least width for any button is no need of the text).
QSize ButtonSize(const QPushButton* button, int designWidth)
{
    const QStyle* style = button->style();
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const QFontMetrics metrics = button->fontMetrics();
    return {std::max(designWidth, metrics.horizontalAdvance(button->text()) + 2 * margin + frame),
            std::max(25, metrics.height() + margin + frame)};
}

// The height of one line of a text box, as its document lays out its first line.
int TextLineHeight(const QPlainTextEdit* box)
{
    const QTextBlock first = box->document()->firstBlock();
    box->document()->documentLayout()->blockBoundingRect(first);  // lays the block out
    const QTextLayout* layout = first.layout();
    const qreal height = layout && layout->lineCount() > 0 ? layout->lineAt(0).height()
                                                           : QFontMetricsF(box->document()->defaultFont()).height();
    return std::max(1, static_cast<int>(std::ceil(height)));
}

// A label that renders link-label markup and reports a click anywhere on it.
class LinkLabel : public QLabel {
public:
    explicit LinkLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::RichText);
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Clicks go to the whole label, not to the anchor inside it.
        setTextInteractionFlags(Qt::NoTextInteraction);
        setAutoFillBackground(false);
    }

    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
};

QString ToQString(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString JoinLines(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const auto& l : lines)
        list << ToQString(l);
    return list.join(QLatin1Char('\n'));
}

} // namespace

QPixmap VexoraLogoPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    // A rounded tile in the maker's teal.
    QLinearGradient tile(0, 0, 64, 64);
    tile.setColorAt(0, QColor(0x1b, 0x8a, 0x8f));
    tile.setColorAt(1, QColor(0x0d, 0x4f, 0x6b));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(1, 1, 62, 62), 12, 12);

    // A calendar sheet with its header band and two binder rings.
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(13, 15, 38, 37), 4, 4);
    p.setBrush(QColor(0xe8, 0x6a, 0x3a));
    p.drawRect(QRectF(13, 15, 38, 9));
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawRoundedRect(QRectF(21, 10, 4, 10), 2, 2);
    p.drawRoundedRect(QRectF(39, 10, 4, 10), 2, 2);

    // The maker's "V" across the sheet.
    QPainterPath v;
    v.moveTo(20, 29);
    v.lineTo(27, 29);
    v.lineTo(32, 42);
    v.lineTo(37, 29);
    v.lineTo(44, 29);
    v.lineTo(35.5, 48);
    v.lineTo(28.5, 48);
    v.closeSubpath();
    p.setBrush(QColor(0x0d, 0x4f, 0x6b));
    p.drawPath(v);
    return pixmap;
}

TAboutForm::TAboutForm(QWidget* mainWindow, AboutFormSources sources)
    : QDialog(mainWindow), sources_(std::move(sources))
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setSizeGripEnabled(false);
    setFixedSize(kClientWidth, kClientHeight);

    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    MainPanel = new QWidget(this);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));
    MainPanel->setAutoFillBackground(true);

    VexoraLogo = new QLabel(MainPanel);
    VexoraLogo->setObjectName(QStringLiteral("VexoraLogo"));
    VexoraLogo->setGeometry(8, 8, 64, 64);
    VexoraLogo->setPixmap(VexoraLogoPixmap(64));

    auto* aboutText = new LinkLabel(MainPanel);
    AboutText = aboutText;
    AboutText->setObjectName(QStringLiteral("AboutText"));

    auto* webPageLink = new LinkLabel(MainPanel);
    WebPageLink = webPageLink;
    WebPageLink->setObjectName(QStringLiteral("WebPageLink"));
    WebPageLink->setCursor(Qt::PointingHandCursor);
    webPageLink->onClick = [this] { WebPageLinkClick(WebPageLink); };

    LicMemo = new QPlainTextEdit(MainPanel);
    LicMemo->setObjectName(QStringLiteral("LicMemo"));
    LicMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LicMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LicMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    LicMemo->setReadOnly(true);
    LicMemo->setPlainText(JoinLines(OpenSourceNoticeLines()));

    SendErrorReportButton = new QPushButton(QStringLiteral("Send Error Report"), MainPanel);
    SendErrorReportButton->setObjectName(QStringLiteral("SendErrorReportButton"));
    SendErrorReportButton->setAutoDefault(false);
    connect(SendErrorReportButton, &QPushButton::clicked, this,
            [this] { RunSendErrorReport(*this, SendErrorReportButton); });

    OKButton = new QPushButton(QStringLiteral("OK"), MainPanel);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(OKButton); });
    ArrangeControls();
}

void TAboutForm::ArrangeControls()
{
    // Wide enough for the longest word of each caption and for both buttons' texts.
    const QSize send = ButtonSize(SendErrorReportButton, 125);
    const QSize ok = ButtonSize(OKButton, 75);
    const int width = std::max({kClientWidth, kAboutTextLeft + AboutText->minimumSizeHint().width(),
                                2 * kMargin + WebPageLink->minimumSizeHint().width(),
                                2 * kMargin + send.width() + kButtonGap + ok.width()});

    // Top down: the logo and the About text beside it, the link right below the taller of the two,
    // then the memo.
    VexoraLogo->setGeometry(kMargin, kMargin, 64, 64);
    const auto placeLabel = [](QLabel* label, int left, int top, int labelWidth) {
        label->setGeometry(left, top, labelWidth, kLinkLineHeight);
        label->resize(labelWidth, std::max(kLinkLineHeight, label->heightForWidth(labelWidth)));
    };
    placeLabel(AboutText, kAboutTextLeft, 7, width - kAboutTextLeft);
    const int linkTop = std::max(VexoraLogo->geometry().bottom(), AboutText->geometry().bottom()) + 1 + kSpacing;
    placeLabel(WebPageLink, kMargin, linkTop, width - 2 * kMargin);
    const int memoTop = WebPageLink->geometry().bottom() + 1 + kSpacing;

    // The memo shows whole lines only: its first line starts below the document margin and the
    // line after its last one starts at its bottom edge, so no line shows cut in half. It gets
    // the lines the design's height leaves above the buttons, at least three; the box grows
    // for those where it must.
    const int lineHeight = TextLineHeight(LicMemo);
    const int memoFrame = 2 * LicMemo->frameWidth() + static_cast<int>(std::ceil(LicMemo->document()->documentMargin()));
    const int buttonHeight = std::max(send.height(), ok.height());
    const int below = kButtonGap + buttonHeight + kBottomMargin;
    const int height = std::max(kClientHeight, memoTop + memoFrame + kMemoLeastLines * lineHeight + below);
    const int buttonTop = height - kBottomMargin - buttonHeight;
    const int lines = (buttonTop - kButtonGap - memoTop - memoFrame) / lineHeight;
    LicMemo->setGeometry(kMargin, memoTop, width - 2 * kMargin, memoFrame + lines * lineHeight);

    OKButton->setGeometry(width - kMargin - ok.width(), buttonTop, ok.width(), buttonHeight);
    SendErrorReportButton->setGeometry(OKButton->x() - kButtonGap - send.width(), buttonTop, send.width(),
                                       buttonHeight);
    MainPanel->setGeometry(0, 0, width, height);
    setFixedSize(width, height);
}

void TAboutForm::showEvent(QShowEvent* event)
{
    // Filled (and sized) before the dialog centres itself over the main window.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TAboutForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && OKButton)
        ArrangeControls();
}

void TAboutForm::SetLinkCaption(QLabel* label, const std::string& markup)
{
    label->setText(ToQString(LinkMarkupToRichText(markup)));
}

void TAboutForm::FormShow()
{
    try {
        std::string readme = sources_.readmePath.empty() ? ReadmePath() : sources_.readmePath;
        if (auto lines = ReadNoticeFileLines(readme))
            LicMemo->setPlainText(JoinLines(*lines));
    } catch (const std::exception&) {
        // An unreadable readme leaves the notice in place; the error log has the reason.
    }
    std::string version = ReadAppVersion();
    SetLinkCaption(AboutText, AboutCaption(sources_.appName, version));
    SetLinkCaption(WebPageLink, WebPageLinkCaption(sources_.appName));
    ArrangeControls();
}

void TAboutForm::SendErrorReportButtonClick(QObject* /*sender*/)
{
    SupportMailFacts facts;
    facts.appName = sources_.appName;
    facts.versionText = ReadAppVersion();
    facts.windowsProductName =
        sources_.windowsProductName ? sources_.windowsProductName() : platform::WindowsProductName();
    facts.officeVersion = sources_.officeVersion ? sources_.officeVersion() : std::string();
    facts.logFileName = sources_.logFileName ? sources_.logFileName() : std::string();
    facts.settingsFileName = sources_.settingsFileName ? sources_.settingsFileName() : std::string();
    SendSupportMail(BuildSupportMail(facts));
}

void TAboutForm::OKButtonClick(QObject* /*sender*/)
{
    accept();
}

void TAboutForm::WebPageLinkClick(QObject* /*sender*/)
{
    platform::ShellOpen(product::kProductPage);
}

void RunSendErrorReport(TAboutForm& form, QObject* sender) noexcept
{
    try {
        form.SendErrorReportButtonClick(sender);
    } catch (...) {
        // Like every error escaping an event handler: recorded where raised, never shown.
    }
}

} // namespace ostrel
