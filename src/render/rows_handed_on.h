// Rows of a picture that one thread has made final, for the threads that work behind it: a
// decoder's rows for the dithering or for a face's projection, the dithering's for the halving
// and conversion.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelvo {

class RowsHandedOn {
  public:
    // Rows 0 .. rows - 1 are final.
    void Publish(int32_t rows) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rows_ = std::max(rows_, rows);
        }
        changed_.notify_all();
    }
    // The thread ahead stopped: no further rows come.
    void Abandon() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abandoned_ = true;
        }
        changed_.notify_all();
    }
    // Waits for rows beyond `seen`: the rows final now, or -1 once the thread ahead stopped
    // without any.
    int32_t WaitBeyond(int32_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return abandoned_ || rows_ > seen; });
        return rows_ > seen ? rows_ : -1;
    }
    // True once `rows` rows are final or the thread ahead stopped; no wait.
    bool Reached(int32_t rows) {
        std::lock_guard<std::mutex> lock(mutex_);
        return rows_ >= rows || abandoned_;
    }
    bool Abandoned() {
        std::lock_guard<std::mutex> lock(mutex_);
        return abandoned_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t rows_ = 0;
    bool abandoned_ = false;
};

}  // namespace zelvo
