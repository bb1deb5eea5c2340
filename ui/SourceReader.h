// Reads what dropped and opened sources hold off the window's thread, so that a large archive,
// a folder of thousands of files on a slow share or a set naming many containers never holds up
// the window. Reads run one after another in the order they were asked for, and their answers
// come to the window's thread in that order, each once its read has ended.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "jobs/Cancel.h"
#include "ui/Vcl.h"

class SourceReader {
 public:
  // What a read hands the window's thread when it has ended.
  using Answer = std::function<void()>;
  // Runs on the reader's thread: reads, saying through `reading` what it reads now (a file's
  // name, from its own thread), and stops early once `cancel` is cancelled. Its answer is then
  // dropped.
  using Work = std::function<Answer(const std::function<void(const std::string&)>& reading,
                                    const zuv::jobs::CancelToken& cancel)>;
  // `changed` runs on `form`'s thread whenever what Waiting() says changes.
  SourceReader(vcl::TForm& form, std::function<void()> changed);
  // Cancels the read under way and those waiting, then waits for the one under way to stop.
  ~SourceReader();
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // On the window's thread: `work` reads after every read asked for before; `what` names it
  // until it says what it reads.
  void Read(const std::string& what, Work work);
  // On the window's thread: the reads not yet answered, the first the one under way, each named
  // by what it reads now. Empty when every read has been answered.
  const std::deque<std::string>& Waiting() const { return waiting_; }

 private:
  void Run();

  vcl::TForm& form_;
  std::function<void()> changed_;
  std::deque<std::string> waiting_;  // the window's thread alone
  zuv::jobs::CancelToken cancel_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> work_;  // under mutex_
  bool stopping_ = false;  // under mutex_
  std::thread thread_;
};
