// Free-form values of a change log: parse, wrap and write back each line, against nlohmann's
// parse() and dump() of the same lines (a quarter of them a call).
#include "BenchSupport.h"

#include "foundation/QmAnyCodable.h"
#include "foundation/QmJSON.h"

#include <QByteArray>
#include <QList>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// About 100 MB of transaction-like lines with texts, integers, exact amounts, nulls and nesting.
std::vector<std::string> makeLog()
{
    std::vector<std::string> lines;
    size_t total = 0;
    for (int i = 0; total < 100u * 1024 * 1024; ++i) {
        std::string line = "{\"uid\":\"doc" + std::to_string(i) + "abcdefghijklmnop\",\"version\":" + std::to_string(i % 97) +
                           ",\"changes\":{\"title\":\"Receipt " + std::to_string(i) +
                           " from the shop around the corner\",\"gross\":" + std::to_string(i % 1000) + "." +
                           std::to_string(10 + i % 90) + ",\"isPaid\":" + (i % 2 ? "true" : "false") +
                           ",\"notes\":null,\"tags\":[\"a\",\"b\",{\"k\":" + std::to_string(i) +
                           "}],\"taxDetails\":[{\"percent\":19,\"value\":1.9},{\"percent\":7,\"value\":0.7}]}}";
        total += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

int main()
{
    if (!bench::wanted("anycodable"))
        return 0;
    const std::vector<std::string> lines = makeLog();
    std::fprintf(stderr, "anycodable: %zu lines\n", lines.size());
    // A call reads every fourth line, the next quarter each call: short rounds, many of them, so
    // that each side meets the machine's quiet moments (its speed comes and goes in spells of
    // seconds) as often as the other. Every quarter holds the same mix of lines.
    constexpr size_t kQuarters = 4;
    size_t quarterOurs = 0, quarterRef = 0;
    bench::compare(
        "anycodable", 1.5,
        [&] {
            size_t bytes = 0;
            for (size_t i = quarterOurs++ % kQuarters; i < lines.size(); i += kQuarters) {
                const std::string &line = lines[i];
                const QmAnyCodable value = QmAnyCodable::fromJSON(QByteArrayView(line.data(), qsizetype(line.size())));
                bytes += size_t(value.toJSON().size());
            }
            bench::keep(&bytes);
        },
        [&] {
            size_t bytes = 0;
            for (size_t i = quarterRef++ % kQuarters; i < lines.size(); i += kQuarters)
                bytes += nlohmann::json::parse(lines[i]).dump().size();
            bench::keep(&bytes);
        },
        3);
    return 0;
}
