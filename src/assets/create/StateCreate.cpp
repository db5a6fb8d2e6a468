/*
 * Fills in, judges and turns into text keys the values entered for a new library or copy. Password
 * text flows from StateCreate into a score, from the score into a band and from the band into a
 * label key, with a mismatch of the two fields taking precedence. Tax-rate text is normalised,
 * checked and rounded before it touches the caller's table, so a refused input leaves no trace.
 * Destination paths are reduced to one comparable form before they are compared as strings.
 * Nothing here writes to disk; the path check only queries the file system.
 */
#include "assets/create/StateCreate.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

StateCreate StateCreate::withDefaults()
{
    StateCreate state;
    state.currency = QLocale::system().currencySymbol(QLocale::CurrencyIsoCode);
    if (state.currency.isEmpty())
        state.currency = QStringLiteral("USD");
    state.taxRates = defaultTaxRatesForCurrentRegion();
    return state;
}

bool StateCreate::isPasswordValid() const
{
    return !useEncryption || (!password.isEmpty() && password == passwordConfirm);
}

std::optional<QString> StateCreate::effectivePassword() const
{
    // Validity is not checked here: with encryption on and nothing typed this holds an empty
    // string, not nullopt, so isPasswordValid() has to be asked first.
    return useEncryption ? std::optional<QString>(password) : std::nullopt;
}

int StateCreate::passwordStrength() const { return qmPasswordStrength(password); }

int qmPasswordStrength(const QString &password)
{
    if (password.isEmpty())
        return 0;
    int characters = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, password);
    // Starting at 0, each call moves to the end of the next grapheme cluster and gives -1 after
    // the last, so the number of successful moves is the number of characters.
    while (finder.toNextBoundary() != -1)
        ++characters;
    // Length stops counting at six characters; the rest comes from variety. "abc1" scores 20 + 15
    // + 20 = 55, which is the "good" band.
    int score = std::min(30, characters * 5);
    static const QRegularExpression upper(QStringLiteral("[A-Z]")), lower(QStringLiteral("[a-z]")),
        digit(QStringLiteral("[0-9]")), other(QStringLiteral("[^a-zA-Z0-9]"));
    if (password.contains(upper))
        score += 15;
    if (password.contains(lower))
        score += 15;
    if (password.contains(digit))
        score += 20;
    // Spaces and non-ASCII letters count here too, since the letter classes above are ASCII only.
    if (password.contains(other))
        score += 20;
    return std::min(score, 100);
}

QmPasswordStrengthBand qmPasswordStrengthBand(int hundredths)
{
    if (hundredths < 25)
        return QmPasswordStrengthBand::weak;
    if (hundredths < 50)
        return QmPasswordStrengthBand::fair;
    if (hundredths < 75)
        return QmPasswordStrengthBand::good;
    return QmPasswordStrengthBand::strong;
}

QString qmPasswordStrengthLabelKey(QmPasswordStrengthBand band)
{
    switch (band) {
    case QmPasswordStrengthBand::weak:
        return QStringLiteral("s.passwordStrengthWeak");
    case QmPasswordStrengthBand::fair:
        return QStringLiteral("s.passwordStrengthFair");
    case QmPasswordStrengthBand::good:
        return QStringLiteral("s.passwordStrengthGood");
    case QmPasswordStrengthBand::strong:
        break;
    }
    return QStringLiteral("s.passwordStrengthStrong");
}

QString qmPasswordMeterTextKey(const StateCreate &state)
{
    // An empty confirmation is not yet a mismatch, so the strength stays visible while the first
    // field is being typed.
    if (!state.password.isEmpty() && !state.passwordConfirm.isEmpty() && state.password != state.passwordConfirm)
        return QStringLiteral("s.passwordMismatch");
    return qmPasswordStrengthLabelKey(qmPasswordStrengthBand(state.passwordStrength()));
}

std::optional<QString> qmAddTaxRate(TaxRateTable &table, const QString &input)
{
    QString text = input.trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    text.remove(QLatin1Char('%'));
    // Trimmed again because removing the sign can leave a space: "7,5 %" becomes "7.5 " and then
    // "7.5".
    text = text.trimmed();
    // Plain decimal notation only: no exponent, sign or grouping from a lenient parser.
    static const QRegularExpression number(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    // Grouped input fails here: "1,234.5" has become "1.234.5", with two points.
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !(value > 0) || value > 100)
        return std::nullopt;
    const double rounded = std::round(value * 10000.0) / 10000.0;
    // A tiny positive rate can round to nothing: 0.00004 gives 0 and is refused.
    if (!(rounded > 0))
        return std::nullopt;
    // Built from the rounded rate, so inputs such as 19 and 19.00004 share one entry.
    const QString key = qmRateKey(rounded);
    table.insert(key, TaxRate{rounded});
    return key;
}

QString qmLibraryNameForType(const QString &name, bool isPackage)
{
    QString base = name;
    // Removing before appending keeps the extension from doubling when the type is switched back
    // and forth.
    base.remove(kLibraryPackageExtension, Qt::CaseInsensitive);
    base = base.trimmed();
    if (base.isEmpty())
        base = isPackage ? QStringLiteral("Belvora Library") : QStringLiteral("Belvora Library Folder");
    return isPackage ? base + kLibraryPackageExtension : base;
}

namespace {

// Absolute, cleaned, with symbolic links resolved for the longest part that exists.
QString resolved(const QString &path)
{
    // A destination usually doesn't exist yet, and canonicalFilePath() is empty for a missing
    // path. So missing trailing names are set aside, the existing ancestor is resolved and the
    // names are put back: with "/a/link" pointing to "/b", "/a/link/new/x" becomes "/b/new/x".
    QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    QString existing = absolute;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        rest.prepend(info.fileName());
        const QString parent = info.path();
        // At the root the parent is the path itself; without this stop the loop could run forever.
        if (parent == existing)
            break;
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    QString out = canonical.isEmpty() ? existing : canonical;
    for (const QString &part : std::as_const(rest))
        out += QLatin1Char('/') + part;
    return QDir::cleanPath(out);
}

bool isBelow(const QString &path, const QString &folder)
{
    // The closing slash makes the match end at a folder boundary, so "/d/Lib2" is not below
    // "/d/Lib".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace

QmCreateDestinationProblem qmCheckCreateDestination(const QString &destination, const QString &openLibrary)
{
    // Relative paths are turned away before resolved(), which would otherwise complete them from
    // the current directory.
    if (destination.trimmed().isEmpty() || !QDir::isAbsolutePath(destination))
        return QmCreateDestinationProblem::noPlace;
    if (openLibrary.isEmpty())
        return QmCreateDestinationProblem::none;
    const QString dest = resolved(destination), open = resolved(openLibrary);
    if (dest == open)
        return QmCreateDestinationProblem::isOpenLibrary;
    if (isBelow(dest, open))
        return QmCreateDestinationProblem::insideOpenLibrary;
    if (isBelow(open, dest))
        return QmCreateDestinationProblem::containsOpenLibrary;
    return QmCreateDestinationProblem::none;
}

QString qmCreateDestinationProblemKey(QmCreateDestinationProblem problem)
{
    switch (problem) {
    case QmCreateDestinationProblem::none:
        return QString();
    case QmCreateDestinationProblem::noPlace:
        return QStringLiteral("s.destinationMissing");
    case QmCreateDestinationProblem::isOpenLibrary:
        return QStringLiteral("s.destinationOpenLibrary");
    case QmCreateDestinationProblem::insideOpenLibrary:
        return QStringLiteral("s.destinationInsideOpenLibrary");
    case QmCreateDestinationProblem::containsOpenLibrary:
        return QStringLiteral("s.destinationContainsOpenLibrary");
    }
    return QString();
}
