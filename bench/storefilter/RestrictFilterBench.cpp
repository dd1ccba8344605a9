// Restrict over 100,000 items: the filter against a hand-written loop that fetches the same
// values through the same interface and compares them directly. The figures that matter are
// the ratios printed at the end, each against that baseline from the same run.
#include "store/filter/FilterValues.h"
#include "store/filter/RestrictFilter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace vexstore::filter;

namespace {

constexpr int ItemCount = 100'000;

class Item : public FieldSource {
public:
    Item(int i)
    {
        subject_.kind = ValueKind::Text;
        subject_.text = "Team meeting " + std::to_string(i % 1000);
        location_.kind = ValueKind::Text;
        location_.text = "Room " + std::to_string(i % 37);
        modified_.kind = ValueKind::Date;
        modified_.number = 45000.0 + (i % 730) + (i % 1440) / 1440.0;
        allDay_.kind = ValueKind::Boolean;
        allDay_.boolean = i % 5 == 0;
    }

    Value Field(std::string_view name) const override
    {
        if (name == "Subject")
            return subject_;
        if (name == "Location")
            return location_;
        if (name == "LastModificationTime")
            return modified_;
        if (name == "AllDayEvent")
            return allDay_;
        return Value{};
    }

private:
    Value subject_;
    Value location_;
    Value modified_;
    Value allDay_;
};

const std::vector<Item>& Items()
{
    static const std::vector<Item> items = [] {
        std::vector<Item> v;
        v.reserve(ItemCount);
        for (int i = 0; i < ItemCount; ++i)
            v.emplace_back(i);
        return v;
    }();
    return items;
}

const char* const ExportRange = "LastModificationTime >= '2023-06-01' and LastModificationTime <= '2023-12-31'";

void Baseline(benchmark::State& state)
{
    // The upper bound is the start of the next day and is exclusive, so an item whose fractional
    // time of day falls on 31 December is still kept.
    const double from = static_cast<double>(DaysSinceOleEpoch(2023, 6, 1));
    const double to = static_cast<double>(DaysSinceOleEpoch(2024, 1, 1));
    // Through the interface and with a name the compiler cannot see, as the filter asks.
    std::string name = "LastModificationTime";
    // Passing the name through DoNotOptimize keeps the compiler from treating it as a constant, so
    // it cannot specialise the string comparisons inside Field.
    benchmark::DoNotOptimize(name);
    const std::string_view field = name;
    for (auto _ : state) {
        int kept = 0;
        for (const FieldSource& item : Items()) {
            // Hiding each item's address keeps the compiler from treating the item as known, so
            // the per-item Field call cannot be merged or dropped.
            benchmark::DoNotOptimize(&item);
            const Value v = item.Field(field);
            // Adding the bool counts matches without a branch per item; the Date kind check drops
            // any default Value.
            kept += v.kind == ValueKind::Date && v.number >= from && v.number < to;
        }
        benchmark::DoNotOptimize(kept);
    }
}

void RestrictExportRange(benchmark::State& state)
{
    for (auto _ : state) {
        // Parsing inside the timed loop puts the parse cost into every iteration here. The other
        // filter benchmarks parse once, before their loops.
        const Filter filter = Filter::Parse(ExportRange); // once per Restrict, as the store does
        int kept = 0;
        for (const auto& item : Items())
            kept += filter.Matches(item);
        benchmark::DoNotOptimize(kept);
    }
}

void RestrictTexts(benchmark::State& state)
{
    // Parsed once before the loop, so only Matches is timed for this mixed text, comparison and
    // not filter.
    const Filter filter = Filter::Parse(
        "(Subject = 'TEAM MEETING 17' or Location >= 'room 30') and not AllDayEvent");
    for (auto _ : state) {
        int kept = 0;
        for (const auto& item : Items())
            kept += filter.Matches(item);
        benchmark::DoNotOptimize(kept);
    }
}

void RestrictWideOr(benchmark::State& state)
{
    // Builds 50 Subject equalities with the numbers 0, 7, …, 343 joined by or, then adds
    // AllDayEvent. For example, i = 3 gives "Subject = 'team meeting 21' or ".
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "Subject = 'team meeting " + std::to_string(i * 7) + "' or ";
    text += "AllDayEvent";
    const Filter filter = Filter::Parse(text);
    for (auto _ : state) {
        int kept = 0;
        for (const auto& item : Items())
            kept += filter.Matches(item);
        benchmark::DoNotOptimize(kept);
    }
}

// Keeps each run's time per iteration so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The normal console table is printed first; times are only recorded afterwards.
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }

    void PrintRatios() const
    {
        // With no Baseline entry, or a zero time for it, no ratio can be formed, so nothing is
        // printed.
        const auto base = seconds_.find("Baseline");
        if (base == seconds_.end() || base->second <= 0)
            return;
        std::printf("\nTime per %d items against the baseline loop (same run):\n", ItemCount);
        // The map is ordered by name, so rows come out alphabetically, and Baseline itself shows
        // x1.00.
        for (const auto& [name, seconds] : seconds_)
            std::printf("  %-22s %8.3f ms  x%.2f\n", name.c_str(), seconds * 1e3, seconds / base->second);
    }

private:
    // Keyed by benchmark name; a later run with the same name overwrites the earlier time.
    std::map<std::string, double> seconds_;
};

} // namespace

BENCHMARK(Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(RestrictExportRange)->Unit(benchmark::kMillisecond);
BENCHMARK(RestrictTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(RestrictWideOr)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Builds the items before any timing starts, so their construction does not fall into the
    // first benchmark's figures.
    Items();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Runs only after every benchmark has reported, so every ratio uses the Baseline time from
    // this same run.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
