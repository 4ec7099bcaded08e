#pragma once

// The shared main of our Google Benchmark programs: repetitions run interleaved at random and
// only their aggregates are reported, so a busy machine slows every side of a comparison alike;
// the median time per iteration of each benchmark function goes to a summary that prints the
// ratios the program is about.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantrel::bench {

using Medians = std::map<std::string, double>; // function name -> median real time

class MedianReporter final : public benchmark::ConsoleReporter
{
public:
    explicit MedianReporter(std::function<void(const Medians&)> summary)
        : m_summary(std::move(summary))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (m_summary)
            m_summary(m_medians);
    }

private:
    std::function<void(const Medians&)> m_summary;
    Medians m_medians;
};

inline int runInterleaved(int argc, char** argv, std::function<void(const Medians&)> summary)
{
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {interleave, aggregatesOnly});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter(std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Looks a median up, 0 when the benchmark did not run (filtered out).
inline double median(const Medians& medians, const std::string& name)
{
    const auto it = medians.find(name);
    return it == medians.end() ? 0 : it->second;
}

} // namespace vantrel::bench
