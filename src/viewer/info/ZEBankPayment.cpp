#include "viewer/info/ZEBankPayment.h"

#include "foundation/QmHelpers.h"
#include "foundation/QmUID.h"
#include "foundation/ZEToken.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>

namespace
{
const QString kAllowedExtra = QStringLiteral(" .,;:'+-/()?*[]{}`´~!\"#%&<>÷=_$£@"
                                            "àáâäçèéêëìíîïñòóôöùúûüýßÀÁÂÄÇÈÉÊËÌÍÎÏÒÓÔÖÙÚÛÜÑ");

bool allowed(QChar c)
{
    const ushort u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    return kAllowedExtra.contains(c);
}

// Percent-encodes all but the unreserved characters (RFC 3986): "&", "=", "+" and "#" in a name
// stay data.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QUrl urlWithQuery(const QString &base, const QList<std::pair<QString, QString>> &items)
{
    QString query;
    for (const auto &[key, value] : items) {
        if (!query.isEmpty())
            query += QLatin1Char('&');
        query += encoded(key) + QLatin1Char('=') + encoded(value);
    }
    QUrl url(base);
    url.setQuery(query, QUrl::StrictMode);
    return url;
}
} // namespace

QmPaymentValues QmPaymentValues::forDocument(const DocumentSchema *doc, const SettingsSchema *settings)
{
    QmPaymentValues v;
    if (!doc)
        return v;
    v.creditorName = doc->qmContactTitle();
    v.creditorIBAN = doc->stringValue(QStringLiteral("iban"));
    if (v.creditorIBAN.isEmpty())
        if (const ContactSchema *contact = doc->qmContact())
            v.creditorIBAN = contact->stringValue(QStringLiteral("iban"));
    v.gross = doc->gross();
    v.defaultCurrency = doc->defaultCurrencyCode();
    v.currency = doc->currencyCode().isEmpty() ? v.defaultCurrency : doc->currencyCode();
    if (settings) {
        v.debtorName = settings->stringValue(QStringLiteral("sSepaDebitorName"));
        v.debtorIBAN = settings->stringValue(QStringLiteral("sSepaDebitorIBAN"));
        const QVariant bic = settings->value(QStringLiteral("sSepaDebitorBIC"));
        v.hasDebtorBIC = bic.isValid() && !bic.isNull();
        v.debtorBIC = bic.toString();
        const QString templ = settings->stringValue(QStringLiteral("sTemplateBankReason"));
        v.templateReason = ZEToken::stringForObject(*doc, templ);
    }
    return v;
}

QString qmSepaName(const QString &name)
{
    // Letters the SEPA characters lack keep their base letter, so that the bank still finds the
    // name: "Łódź" is "Lódz", not " ód ".
    static const QHash<QChar, QString> strokes = {
        { QChar(0x141), QStringLiteral("L") },
        { QChar(0x142), QStringLiteral("l") },
        { QChar(0x110), QStringLiteral("D") },
        { QChar(0x111), QStringLiteral("d") },
        { QChar(0xd8), QStringLiteral("O") },
        { QChar(0xf8), QStringLiteral("o") },
        { QChar(0xc6), QStringLiteral("AE") },
        { QChar(0xe6), QStringLiteral("ae") },
        { QChar(0x152), QStringLiteral("OE") },
        { QChar(0x153), QStringLiteral("oe") },
        { QChar(0xde), QStringLiteral("TH") },
        { QChar(0xfe), QStringLiteral("th") },
        { QChar(0x131), QStringLiteral("i") },
    };
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (allowed(c)) {
            out += c;
        } else if (const auto it = strokes.constFind(c); it != strokes.constEnd()) {
            out += *it;
        } else {
            const QString base = QString(c).normalized(QString::NormalizationForm_D);
            out += base.size() > 1 && allowed(base.at(0)) ? base.at(0) : c;
        }
    }
    return qmCollapsedWhitespace(qmSepaCharacterFilter(out).value_or(QString()));
}

QString qmSepaIdentifier(const QString &text)
{
    return qmWithoutWhitespace(text).toUpper();
}

std::optional<QString> qmSepaCharacterFilter(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString out = *text;
    for (QChar &c : out)
        if (!allowed(c))
            c = QLatin1Char(' ');
    if (qmCollapsedWhitespace(out).trimmed().isEmpty())
        return std::nullopt;
    return out;
}

QString qmXmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&apos;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString qmAmountWithPeriod(const Decimal &amount)
{
    QString text = amount.rounded(2).toString();
    if (text.contains(QLatin1Char('e')) || text.contains(QLatin1Char('E')))
        return text;
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return text + QStringLiteral(".00");
    while (text.size() - dot - 1 < 2)
        text += QLatin1Char('0');
    return text;
}

QString qmMaskedIBANs(const QString &text)
{
    static const QRegularExpression iban(QStringLiteral("\\b([A-Z]{2}[0-9]{2})([A-Z0-9 ]{7,30}?)([A-Z0-9]{4})\\b"));
    QString out;
    qsizetype last = 0;
    auto it = iban.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += m.captured(1) + QString(m.capturedLength(2), QLatin1Char('*')) + m.captured(3);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QString qmFillPlaceholders(const QString &templ, const QHash<QString, QString> &values)
{
    static const QRegularExpression placeholder(QStringLiteral("__[A-Z_]+?__"));
    QString out;
    qsizetype last = 0;
    auto it = placeholder.globalMatch(templ);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += templ.mid(last, m.capturedStart() - last);
        const auto value = values.constFind(m.captured());
        out += value == values.constEnd() ? m.captured() : *value;
        last = m.capturedEnd();
    }
    out += templ.mid(last);
    return out;
}

QString qmSepaTemplate(const QString &defaultCurrency)
{
    Q_INIT_RESOURCE(viewer_info);
    const QString name = defaultCurrency == QLatin1String("CHF") ? QStringLiteral(":/viewer/sepa/SEPA-Template-CH.xml")
                                                                 : QStringLiteral(":/viewer/sepa/SEPA-Template-EU.xml");
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QmSepaFile qmSepaTransferXml(const QmPaymentValues &v, const std::optional<QString> &reason, const QDateTime &now)
{
    QmSepaFile result;
    // A name of no SEPA character at all is as good as none.
    const QString debtorName = qmSepaName(v.debtorName);
    const QString debtorIBAN = qmSepaIdentifier(v.debtorIBAN);
    const QString creditorIBAN = qmSepaIdentifier(v.creditorIBAN);
    if (debtorName.isEmpty() || debtorIBAN.isEmpty()) {
        result.problem = QmPaymentProblem::debtorMissing;
        return result;
    }
    if (creditorIBAN.isEmpty()) {
        result.problem = QmPaymentProblem::creditorIBANMissing;
        return result;
    }
    // A transfer of nothing (or of a negative amount) is rejected by every bank.
    if (!v.gross || v.gross->isNaN() || !(*v.gross > Decimal(0))) {
        result.problem = QmPaymentProblem::amountMissing;
        return result;
    }
    const QString templ = qmSepaTemplate(v.defaultCurrency);
    if (templ.isEmpty())
        return result;
    const QString creditorName = qmSepaName(v.creditorName);
    const QString creditor = creditorName.isEmpty() ? QStringLiteral("NOTPROVIDED") : creditorName.left(70);
    const QString why = reason && !reason->isEmpty() ? reason->left(140) : QStringLiteral("NOTPROVIDED");
    const QHash<QString, QString> values = {
        { QStringLiteral("__ID_MSG__"), qmUUID() },
        { QStringLiteral("__ID_PAY__"), qmUUID() },
        { QStringLiteral("__ID_INS__"), qmUUID() },
        { QStringLiteral("__ID_END__"), qmUUID() },
        { QStringLiteral("__TYPE__"), QStringLiteral("SEPA") },
        { QStringLiteral("__AMOUNT_IN_EUR__"), qmXmlEscaped(qmAmountWithPeriod(*v.gross)) },
        { QStringLiteral("__CREDITOR_NAME__"), qmXmlEscaped(creditor) },
        { QStringLiteral("__CREDITOR_IBAN__"), qmXmlEscaped(creditorIBAN) },
        { QStringLiteral("__DEBITOR_NAME__"), qmXmlEscaped(debtorName.left(70)) },
        { QStringLiteral("__DEBITOR_IBAN__"), qmXmlEscaped(debtorIBAN) },
        { QStringLiteral("__DEBITOR_BIC__"),
            qmXmlEscaped(v.hasDebtorBIC ? qmSepaIdentifier(v.debtorBIC) : QStringLiteral("NOTPROVIDED")) },
        { QStringLiteral("__CURRENCY__"), qmXmlEscaped(v.currency) },
        { QStringLiteral("__REASON__"), qmXmlEscaped(why) },
        { QStringLiteral("__DATE__"), now.toString(QStringLiteral("yyyy'-'MM'-'dd")) },
        { QStringLiteral("__CREATION_DATE__"),
            now.toString(QStringLiteral("yyyy'-'MM'-'dd'T'HH':'mm':'ss")) },
    };
    result.xml = qmFillPlaceholders(templ, values);
    return result;
}

std::optional<QString> qmEpcPayload(const QmPaymentValues &v, QmPaymentProblem *problem)
{
    auto fail = [problem](QmPaymentProblem p) -> std::optional<QString> {
        if (problem)
            *problem = p;
        return std::nullopt;
    };
    if (v.creditorIBAN.isEmpty())
        return fail(QmPaymentProblem::creditorIBANMissing);
    // The European code carries euros only; a Swiss bill would need the creditor's address.
    if (v.currency != QLatin1String("EUR"))
        return fail(QmPaymentProblem::notEuro);
    if (!v.gross || v.gross->isNaN() || !(*v.gross > Decimal(0)) || *v.gross > Decimal::fromString(u"999999999.99"))
        return fail(QmPaymentProblem::amountMissing);
    if (problem)
        *problem = QmPaymentProblem::none;
    const QString name = v.creditorName.isEmpty() ? QStringLiteral("NOTPROVIDED") : v.creditorName;
    const QString reason = qmSepaCharacterFilter(v.templateReason).value_or(QString()).left(69);
    // Lines may not break inside a value.
    auto line = [](QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' ')); };
    const QStringList lines = {
        QStringLiteral("BCD"),
        QStringLiteral("002"),
        QStringLiteral("1"),
        QStringLiteral("SCT"),
        QString(), // BIC: optional within the EEA
        line(qmSepaCharacterFilter(name).value_or(QStringLiteral("NOTPROVIDED")).left(70)),
        line(v.creditorIBAN).remove(QLatin1Char(' ')).toUpper(),
        QStringLiteral("EUR") + qmAmountWithPeriod(*v.gross),
        QString(), // purpose
        QString(), // structured reference
        line(reason),
    };
    return lines.join(QLatin1Char('\n'));
}

QStringList qmBankReasonLines(const std::optional<QString> &reason)
{
    QStringList lines;
    if (reason && !reason->isEmpty()) {
        // Runs of blanks collapse; the line feeds the user meant stay.
        QStringList parts;
        for (const QString &part : reason->split(QLatin1Char('\n')))
            parts << qmCollapsedWhitespace(part).trimmed();
        const QString collapsed = parts.join(QLatin1Char('\n')).left(140);
        for (const QString &part : collapsed.split(QLatin1Char('\n'))) {
            QString rest = part;
            while (rest.trimmed().size() >= 2) {
                lines << rest.left(35);
                rest = rest.mid(35);
            }
        }
    }
    while (lines.size() < 4)
        lines << QString();
    return lines.mid(0, 4);
}

QUrl qmBankingURL(const QmPaymentValues &v, const std::optional<QString> &reason, const QString &localizedAmount)
{
    const QStringList lines = qmBankReasonLines(reason);
    QList<std::pair<QString, QString>> items = {
        { QStringLiteral("name"), v.creditorName },
        { QStringLiteral("iban"), v.creditorIBAN },
        { QStringLiteral("amount"), localizedAmount.isEmpty() ? QStringLiteral("0") : localizedAmount },
    };
    for (int i = 0; i < 4; ++i)
        items.append({ QStringLiteral("reason%1").arg(i + 1), lines[i] });
    return urlWithQuery(QStringLiteral("bank://singlepayment"), items);
}

QUrl qmIFinanceURL(const QmPaymentValues &v, const std::optional<QString> &reason)
{
    QList<std::pair<QString, QString>> items = {
        { QStringLiteral("creditorname"), v.creditorName },
        { QStringLiteral("iban"), v.creditorIBAN },
        { QStringLiteral("amount"), v.gross ? v.gross->toString() : QString() },
    };
    if (reason && !reason->isEmpty())
        items.append({ QStringLiteral("remittancetext"), QString(*reason).replace(QLatin1Char('\n'), QLatin1Char(' ')) });
    return urlWithQuery(QStringLiteral("ifinance://transfer"), items);
}

namespace
{
std::function<bool(const QString &)> &lookupSlot()
{
    static std::function<bool(const QString &)> lookup;
    return lookup;
}

// The answers of this process (an application registers for a scheme when it is installed, which
// the user does not do while looking at a document), and who waits for those being looked up.
struct SchemeLookups {
    QMutex lock;
    QHash<QString, bool> known;
    QSet<QString> looking;
    int generation = 0;
    std::vector<std::function<void()>> waiting;
};

SchemeLookups &lookups()
{
    static auto *l = new SchemeLookups; // never destroyed: a look-up may end after main()
    return *l;
}

const QStringList &bankingSchemes()
{
    static const QStringList schemes { QStringLiteral("bank"), QStringLiteral("ifinance") };
    return schemes;
}

// xdg-mime is a shell script: a look-up takes a good part of a second on a busy machine.
bool queryDefaultHandler(const QString &scheme)
{
    QProcess process;
    process.start(QStringLiteral("xdg-mime"),
        { QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme });
    if (!process.waitForFinished(3000))
        return false;
    return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

// Under the lock.
void startLookUp(SchemeLookups &l, const QString &scheme)
{
    if (l.looking.contains(scheme))
        return;
    l.looking.insert(scheme);
    const int generation = l.generation;
    QThreadPool::globalInstance()->start([scheme, generation] {
        const bool found = queryDefaultHandler(scheme);
        SchemeLookups &l = lookups();
        std::vector<std::function<void()>> ready;
        {
            QMutexLocker locker(&l.lock);
            if (generation != l.generation)
                return;
            l.looking.remove(scheme);
            l.known.insert(scheme, found);
            if (l.looking.isEmpty())
                ready.swap(l.waiting);
        }
        QCoreApplication *app = QCoreApplication::instance();
        for (std::function<void()> &f : ready)
            if (app)
                QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
    });
}

QStringList methodsWith(const std::function<bool(const QString &)> &installed)
{
    QStringList methods;
    for (const QString &scheme : bankingSchemes())
        if (installed(scheme))
            methods << scheme;
    methods << QStringLiteral("sepa") << QStringLiteral("sepa_qr");
    return methods;
}
} // namespace

void qmSetSchemeHandlerLookup(std::function<bool(const QString &)> lookup)
{
    lookupSlot() = std::move(lookup);
    SchemeLookups &l = lookups();
    QMutexLocker locker(&l.lock);
    ++l.generation;
    l.known.clear();
    l.looking.clear();
    l.waiting.clear();
}

bool qmHasSchemeHandler(const QString &scheme)
{
    if (lookupSlot())
        return lookupSlot()(scheme);
    SchemeLookups &l = lookups();
    {
        QMutexLocker locker(&l.lock);
        const auto it = l.known.constFind(scheme);
        if (it != l.known.constEnd())
            return *it;
    }
    const bool found = queryDefaultHandler(scheme);
    QMutexLocker locker(&l.lock);
    l.known.insert(scheme, found);
    return found;
}

std::optional<QStringList> qmPaymentMethodsOrLater(std::function<void()> whenKnown)
{
    if (lookupSlot())
        return qmPaymentMethods();
    SchemeLookups &l = lookups();
    QMutexLocker locker(&l.lock);
    bool all = true;
    for (const QString &scheme : bankingSchemes()) {
        if (!l.known.contains(scheme)) {
            all = false;
            startLookUp(l, scheme);
        }
    }
    if (all)
        return methodsWith([&](const QString &scheme) { return l.known.value(scheme); });
    if (whenKnown)
        l.waiting.push_back(std::move(whenKnown));
    return std::nullopt;
}

QStringList qmPaymentMethods()
{
    return methodsWith(qmHasSchemeHandler);
}
