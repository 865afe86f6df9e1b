// Reading large JSON objects: a node's outputs of 200,000 keys (as the runner
// reads them) and an automation file holding a node with 100,000 output keys
// (as the editor and quorvel-run read it). Building an object must stay linear
// in its number of keys; Python's json reads both in well under a second.
//
// Usage: bench_json_object [rounds]   (default 5; medians are reported)

#include "core/base/json_value.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray object_text(int keys)
{
    QByteArray text = "{";
    for (int i = 0; i < keys; ++i) {
        if (i)
            text += ", ";
        text += "\"key_" + QByteArray::number(i) + "\": " + QByteArray::number(i);
    }
    return text + '}';
}

double median_seconds(const QByteArray &text, int rounds)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        clock.start();
        const auto v = json_parse(text);
        times.push_back(double(clock.nsecsElapsed()) / 1e9);
        if (!v)
            std::printf("parse failed\n");
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QByteArray outputs = "{\"outputs\": " + object_text(200000) + "}";
    const QByteArray file = "{\"nodes\": [{\"id\": \"n\", \"name\": \"N\", \"position\": [0, 0], \"code\": \"\", "
                            "\"outputs\": " + object_text(100000) + "}], \"connections\": []}";
    std::printf("outputs of 200,000 keys (%lld bytes): %.3f s\n", qlonglong(outputs.size()), median_seconds(outputs, rounds));
    std::printf("file with 100,000 output keys (%lld bytes): %.3f s\n", qlonglong(file.size()), median_seconds(file, rounds));
    return 0;
}
