// A small stand-in for libFuzzer where it is not at hand (GCC): every file of the corpus folders is
// run first, then random mutations of them (flips, inserts, deletions, repeats, splices, tokens of
// the formats) until the time is up. AddressSanitizer and UBSan end the process on a fault; the
// input that caused it is left in <name>.crash beside the working directory, so it can be replayed:
//   fuzz_<name> --seconds 0 <file-or-folder>
#include "FuzzDriver.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <random>

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

namespace {

const QList<QByteArray> kTokens = {
    "<", ">", "</", "/>", "<a>", "</a>", "<!--", "-->", "<![CDATA[", "]]>", "<?xml version=\"1.0\"?>", "<!DOCTYPE",
    "&amp;", "&#x0;", "\"", "'", "=", "{", "}", "[", "]", ":", ",", "null", "true", "1e400", "-0", "\\u0000",
    "\\ud800", "\r\n", "\r\n\r\n", "\n", "--b", "boundary=\"b\"", "Content-Type: ", "Content-Transfer-Encoding: base64",
    "=?utf-8?B?", "?=", "=?utf-8?Q?", "GET ", "HEAD ", " HTTP/1.1", "Host: ", "Range: bytes=", "Transfer-Encoding: chunked",
    "Content-Length: ", "%00", "%2e%2e/", "../", "/", "\xff", "\xc0\x80", "\xef\xbb\xbf", "\0",
};

QByteArray mutate(QByteArray input, const QList<QByteArray> &corpus, std::mt19937 &random, qsizetype maxLength)
{
    const auto pick = [&random](qsizetype n) { return n <= 0 ? 0 : qsizetype(random() % quint64(n)); };
    const int steps = 1 + int(random() % 6);
    for (int s = 0; s < steps; ++s) {
        switch (random() % 8) {
        case 0: // flip a bit
            if (!input.isEmpty()) {
                const qsizetype at = pick(input.size());
                input[at] = char(input[at] ^ (1 << (random() % 8)));
            }
            break;
        case 1: // a random byte
            input.insert(pick(input.size() + 1), char(random() % 256));
            break;
        case 2: // cut a piece
            if (!input.isEmpty()) {
                const qsizetype at = pick(input.size());
                input.remove(at, 1 + pick(qMin<qsizetype>(64, input.size() - at)));
            }
            break;
        case 3: // repeat a piece
            if (!input.isEmpty()) {
                const qsizetype at = pick(input.size());
                const QByteArray piece = input.mid(at, 1 + pick(32));
                input.insert(at, piece.repeated(1 + int(random() % 64)));
            }
            break;
        case 4: // a token of the formats
            input.insert(pick(input.size() + 1), kTokens[pick(kTokens.size())]);
            break;
        case 5: // splice with another input
            if (!corpus.isEmpty()) {
                const QByteArray &other = corpus[pick(corpus.size())];
                input = input.left(pick(input.size() + 1)) + other.mid(pick(other.size() + 1));
            }
            break;
        case 6: // an interesting number
            input.insert(pick(input.size() + 1),
                QByteArray::number(qlonglong(std::vector<qlonglong>{0, -1, 255, 65535, 2147483647, -2147483648LL,
                    4294967296LL, 9223372036854775807LL}[random() % 8])));
            break;
        default: // truncate
            input.truncate(pick(input.size() + 1));
        }
    }
    if (input.size() > maxLength)
        input.truncate(maxLength);
    return input;
}

int run(const QByteArray &input, const QString &crashFile)
{
    {
        QFile keep(crashFile);
        if (keep.open(QIODevice::WriteOnly | QIODevice::Truncate))
            keep.write(input);
    }
    return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    LLVMFuzzerInitialize(&argc, &argv);
    double seconds = 30;
    qsizetype maxLength = 1 << 20;
    quint32 seed = std::random_device {}();
    QStringList inputs;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else if (args[i] == QLatin1String("--max-len") && i + 1 < args.size())
            maxLength = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--seed") && i + 1 < args.size())
            seed = args[++i].toUInt();
        else
            inputs << args[i];
    }
    QList<QByteArray> corpus;
    for (const QString &input : inputs) {
        if (QFileInfo(input).isDir()) {
            QDirIterator it(input, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly))
                    corpus << file.readAll();
            }
        } else {
            QFile file(input);
            if (file.open(QIODevice::ReadOnly))
                corpus << file.readAll();
        }
    }
    if (corpus.isEmpty())
        corpus << QByteArray();
    const QString crashFile = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() + QStringLiteral(".crash");
    std::fprintf(stderr, "fuzz: %lld inputs, %.0f s, seed %u\n", qlonglong(corpus.size()), seconds, seed);
    for (const QByteArray &input : corpus)
        run(input, crashFile);
    std::mt19937 random(seed);
    QElapsedTimer clock;
    clock.start();
    qint64 runs = 0;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        const QByteArray &base = corpus[qsizetype(random() % quint64(corpus.size()))];
        run(mutate(base, corpus, random, maxLength), crashFile);
        ++runs;
    }
    QFile::remove(crashFile);
    std::fprintf(stderr, "fuzz: %lld mutated inputs survived\n", qlonglong(runs));
    return 0;
}
