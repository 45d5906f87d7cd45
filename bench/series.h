// The figures of one measure over several runs: median and spread.
#pragma once

#include <algorithm>
#include <vector>

namespace linegate::bench {

class Series {
  public:
    void add(double value) { values_.push_back(value); }
    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }

    // The middle value; with an even count, the mean of the two middle ones.
    double median() const {
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double min() const { return *std::min_element(values_.begin(), values_.end()); }
    double max() const { return *std::max_element(values_.begin(), values_.end()); }

  private:
    std::vector<double> values_;
};

}  // namespace linegate::bench
