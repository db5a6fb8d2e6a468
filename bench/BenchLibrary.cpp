#include "BenchLibrary.h"

#include "foundation/Decimal.h"
#include "model/BelvoraModel.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "model/TagSchema.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench
{

namespace
{
const char *const kWords[] = { "Betrag", "Rechnung", "Kunde", "invoice", "total", "amount", "Steuer", "Konto",
    "Zahlung", "Datum", "order", "payment", "Lieferung", "Menge", "Preis", "net", "gross", "tax", "item",
    "Posten", "Adresse", "Straße", "München", "Köln", "office", "supplies", "paper", "coffee" };

QString words(QRandomGenerator &rng, int bytes)
{
    QString out;
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
        out += QString::fromUtf8(kWords[rng.bounded(quint32(std::size(kWords)))]);
        out += QLatin1Char(' ');
    }
    return out;
}
// A vocabulary of 3,000 words ranked by frequency (Zipf's law: the word of rank r is drawn with a
// weight of 1/r), the words of kWords among them at ranks where, in 5 KB of text, a word is in
// about 80 % of the documents (rank 60) down to about 5 % (rank 1,500); Zahlung at rank 200, in
// roughly a third of them, Müller at rank 900, in about one in twelve. The other words are made
// of syllables, fixed by the seed.
class Vocabulary
{
public:
    explicit Vocabulary(QRandomGenerator &rng)
    {
        static const char *const syllables[] = { "an", "be", "chi", "da", "en", "fo", "ge", "hu", "ik", "jo", "ka",
            "le", "mo", "ne", "or", "pa", "qui", "ra", "st", "te", "un", "ve", "wa", "xe", "ya", "zu", "ei", "sch",
            "ö", "ä", "ü", "ß" };
        const int size = 3000;
        m_words.reserve(size);
        for (int r = 0; r < size; ++r) {
            QString w;
            for (int n = 2 + int(rng.bounded(3u)); n > 0; --n)
                w += QString::fromUtf8(syllables[rng.bounded(quint32(std::size(syllables)))]);
            m_words << w;
        }
        for (int i = 0; i < int(std::size(kWords)); ++i)
            if (QString::fromUtf8(kWords[i]) != QLatin1String("Zahlung"))
                m_words[60 + i * 53] = QString::fromUtf8(kWords[i]);
        m_words[200] = QStringLiteral("Zahlung");
        m_words[900] = QStringLiteral("Müller");
        double total = 0;
        for (int r = 0; r < size; ++r) {
            total += 1.0 / (r + 1);
            m_cumulative.push_back(total);
        }
    }
    const QString &draw(QRandomGenerator &rng) const
    {
        const double x = rng.generateDouble() * m_cumulative.back();
        const auto it = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), x);
        return m_words[int(std::min<qsizetype>(it - m_cumulative.begin(), m_words.size() - 1))];
    }

private:
    QStringList m_words;
    std::vector<double> m_cumulative;
};

QString realisticWords(QRandomGenerator &rng, const Vocabulary &vocabulary, int bytes)
{
    QString out;
    out.reserve(bytes + 32);
    while (out.size() < bytes) {
        out += vocabulary.draw(rng);
        out += QLatin1Char(' ');
    }
    return out;
}
QString cachedLibrary(const LibrarySize &size)
{
    // Dates count back from this year: the year is part of the name.
    const QString cacheFolder = qEnvironmentVariable("BENCH_LIBRARY_CACHE");
    return cacheFolder.isEmpty() ? QString()
        : QDir(cacheFolder).filePath(QStringLiteral("library-%1-%2-%3-%4-%5-%6-%7-%8.sqlite")
                  .arg(size.documents).arg(size.contentBytes).arg(size.contacts).arg(size.categories)
                  .arg(size.tags).arg(size.years).arg(size.realisticText ? 1 : 0)
                  .arg(QDate::currentDate().year()));
}

void removeDatabase(const QString &path)
{
    for (const char *suffix : { "", "-wal", "-shm" })
        QFile::remove(path + QString::fromLatin1(suffix));
}

AppWorkspacePtr benchWorkspace()
{
    auto workspace = std::make_shared<AppWorkspace>();
    workspace->setDefaultCurrency(QStringLiteral("EUR"));
    return workspace;
}

void fill(QmCoreDataStack *stack, const LibrarySize &size)
{
    QmManagedObjectContext *moc = stack->moc();
    QRandomGenerator rng(7);
    QRandomGenerator textRng(11);
    const Vocabulary vocabulary(textRng);

    SettingsSchema *settings = SettingsSchema::qmSingleton(moc);
    for (const char *key : { "sShowContact", "sShowCategory", "sShowTag", "sShowPayment" })
        settings->setValue(QString::fromLatin1(key), true);
    const auto make = [&](const QString &entity, int count, const char *prefix, int archivedEvery) {
        for (int i = 0; i < count; ++i) {
            BaseSchema *r = BaseSchema::qmCreateRecord(moc, entity,
                QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i),
                QStringLiteral("%1 %2").arg(words(rng, 8).trimmed()).arg(rng.bounded(100000)));
            if (i % archivedEvery == archivedEvery - 1)
                r->setValue(QStringLiteral("archived"), true);
        }
    };
    make(ContactSchema::kEntity, size.contacts, "c", 50);
    make(CategorySchema::kEntity, size.categories, "k", 30);
    make(TagSchema::kEntity, size.tags, "t", 40);
    moc->qmSaveAndHandleError();

    const QDate first(QDate::currentDate().year() - size.years, 1, 1);
    const qint64 days = first.daysTo(QDate(QDate::currentDate().year(), 1, 1));
    for (int i = 0; i < size.documents; ++i) {
        DocumentSchema *doc = DocumentSchema::qmNewDocument(moc);
        doc->setValue(QStringLiteral("title"), QStringLiteral("Rechnung %1").arg(rng.bounded(1000000)));
        if (i % 500 != 7) {
            const QDate day = first.addDays(qint64(rng.bounded(quint32(days))));
            doc->setValue(QStringLiteral("date"), QDateTime(day, QTime(12, 0)));
            if (i % 3)
                doc->setValue(QStringLiteral("paymentDate"), QDateTime(day.addDays(10), QTime(12, 0)));
            doc->setValue(QStringLiteral("importGroupDate"), QDateTime(day.addDays(1), QTime(9, 0)));
        }
        // Skewed, like real libraries: a few contacts hold most documents.
        const quint32 c = rng.bounded(quint32(size.contacts));
        doc->setValue(QStringLiteral("contact"), QStringLiteral("c%1").arg(i % 4 ? c % 200 : c));
        if (i % 10)
            doc->setValue(
                QStringLiteral("category"), QStringLiteral("k%1").arg(rng.bounded(quint32(size.categories))));
        QStringList tags;
        for (int t = 0, n = 1 + int(rng.bounded(3u)); t < n; ++t)
            tags << QStringLiteral("t%1").arg(rng.bounded(quint32(size.tags)));
        if (i % 6)
            doc->qmSetTagsUIDList(tags);
        doc->setValue(QStringLiteral("gross"),
            QVariant::fromValue(Decimal::fromParts(qint64(rng.bounded(1000000)), -2)));
        doc->setValue(QStringLiteral("confirmed"), i % 4 != 0);
        doc->setValue(QStringLiteral("star"), i % 17 == 0);
        doc->setValue(QStringLiteral("archived"), i % 40 == 0);
        doc->setValue(QStringLiteral("content"), size.realisticText
                ? realisticWords(textRng, vocabulary, size.contentBytes)
                : words(rng, size.contentBytes));
        if (i % 2000 == 1999) {
            moc->qmSaveAndHandleError();
            moc->reset();
        }
    }
    moc->qmSaveAndHandleError();
    moc->reset();
}
} // namespace

bool preparing()
{
    return qEnvironmentVariableIsSet("BENCH_PREPARE");
}

bool prepareLibrary(const LibrarySize &size)
{
    const QString cached = cachedLibrary(size);
    if (cached.isEmpty())
        return false;
    if (QFile::exists(cached))
        return true;
    // Made under another name and renamed once closed (no write-ahead log left), so that a library
    // made at the same time by another program or cut off is never taken for a whole one.
    const QString making = cached + QStringLiteral(".making-%1").arg(QCoreApplication::applicationPid());
    const QFileInfo info(cached);
    QDir().mkpath(info.absolutePath());
    // What a run cut off while making this library left (gigabytes at the large sizes).
    const QString prefix = info.fileName() + QStringLiteral(".making-");
    for (const QFileInfo &left :
        QDir(info.absolutePath()).entryInfoList({ prefix + QLatin1Char('*') }, QDir::Files)) {
        const QString pid = left.fileName().mid(prefix.size()).section(QLatin1Char('-'), 0, 0);
        if (!QFileInfo::exists(QStringLiteral("/proc/") + pid))
            QFile::remove(left.filePath());
    }
    removeDatabase(making);
    {
        auto stack = qmSetupCoreDataStack(making, benchWorkspace());
        fill(stack.get(), size);
    }
    QFile::remove(cached);
    if (QFile::rename(making, cached))
        return true;
    std::fprintf(stderr, "cannot keep the library in %s\n", qPrintable(QFileInfo(cached).absolutePath()));
    removeDatabase(making);
    return false;
}

std::unique_ptr<QmCoreDataStack> makeLibrary(const QString &path, const LibrarySize &size)
{
    removeDatabase(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // BENCH_LIBRARY_CACHE=<folder> keeps each generated library there and copies it on later runs,
    // so that the benchmarks over one size share it and later runs do not wait for the generation.
    const QString cached = cachedLibrary(size);
    if (!cached.isEmpty() && prepareLibrary(size) && QFile::copy(cached, path))
        return qmSetupCoreDataStack(path, benchWorkspace());
    auto stack = qmSetupCoreDataStack(path, benchWorkspace());
    fill(stack.get(), size);
    return stack;
}

} // namespace bench
