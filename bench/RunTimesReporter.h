#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

namespace folvane {

// Prints the runs as usual and keeps each benchmark's time by name (the median when there are
// repetitions), so that a benchmark program can print its ratios at the end.
class RunTimesReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { Cpu, Wall };
    explicit RunTimesReporter(Clock clock) : clock_(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool kept = (run.run_type == Run::RT_Iteration && !run.error_occurred) ||
                              run.aggregate_name == "median";
            if (kept) {
                times_[run.run_name.function_name] =
                    clock_ == Clock::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
                for (const auto& [name, counter] : run.counters) {
                    counters_[run.run_name.function_name][name] = counter.value;
                }
            }
        }
    }

    // Times in the benchmark's own unit, by the benchmark's name.
    const std::map<std::string, double>& times() const { return times_; }
    // The counters each benchmark set, by the benchmark's name and the counter's.
    const std::map<std::string, std::map<std::string, double>>& counters() const {
        return counters_;
    }

private:
    Clock clock_;
    std::map<std::string, double> times_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

} // namespace folvane
