/*
 * Rewrites a failure report for stderr when there is no window. The box's text lines are trimmed
 * and joined into one "telvis: TITLE: TEXT" line, and each detail line follows, indented. Any
 * mention of the SERIAL DEVICES dialog becomes a --port or ports-file remedy, numbered with the
 * port found in the details.
 */
#include "app/failure_report.h"

#include <QRegularExpression>
#include <QStringList>

namespace telvis::app {

namespace {

// Where the window sends the operator to choose a device.
constexpr QLatin1String kDialog("in OPTIONS > SERIAL DEVICES...");

// The port the report is about ("Port: COMn" in its details), or 0.
int PortOf(const QString& detail) {
    // MultilineOption makes ^ and $ match at every line of the detail, so a line "Port: COM3"
    // anywhere gives 3. "Port: COM5", or a line with trailing text, matches nothing and gives 0.
    static const QRegularExpression port(QStringLiteral("^Port: COM([1-4])$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = port.match(detail);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}  // namespace

QString HeadlessReport(const QString& title, const QString& text, const QString& detail,
                       const std::filesystem::path& ports_file) {
    const int port = PortOf(detail);
    // With no port found, the remedy reads "--port N=DEVICE" and "COMN=DEVICE", leaving N for the
    // operator to fill in.
    const QString n = port != 0 ? QString::number(port) : QStringLiteral("N");
    const QString remedy =
        QStringLiteral(
            "by starting the panel again with --port %1=DEVICE, or with COM%1=DEVICE "
            "in the ports file %2")
            .arg(n, QString::fromLocal8Bit(ports_file.c_str()));
    // The replacement is applied to the joined text line and to each detail line separately, so a
    // dialog mention split across two detail lines is not replaced.
    auto headless = [&](QString line) { return line.replace(kDialog, remedy); };

    QStringList text_lines;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        text_lines << line.trimmed();
    }
    QString block = QStringLiteral("telvis: %1: %2\n").arg(title, headless(text_lines.join(' ')));
    for (const QString& line : detail.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        block += QStringLiteral("    ") + headless(line) + QLatin1Char('\n');
    }
    return block;
}

}  // namespace telvis::app
