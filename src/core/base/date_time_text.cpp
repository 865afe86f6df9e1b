/*
 * Converts local date-times to and from zoneless text through Qt format strings and one anchored
 * regular expression, and makes sortable stamps for file names.
 */
#include "core/base/date_time_text.h"

#include <QRegularExpression>

QString format_iso_datetime(const QDateTime &local)
{
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const int ms = local.time().msec();
    // msec() counts milliseconds, so 7 ms becomes .007000 and the last three digits stay zero.
    if (ms != 0)
        text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

QDateTime parse_iso_datetime(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?$)"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    if (m.hasCaptured(7)) {
        QString frac = m.captured(7);
        // Padding on the right keeps the fraction's place value: .5 becomes 500000, hence 500 ms.
        frac = frac.leftJustified(6, QLatin1Char('0'));
        ms = frac.toInt() / 1000;
    }
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::LocalTime);
}

QString file_time_stamp(const QDateTime &local)
{
    return local.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}
