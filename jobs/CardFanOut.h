// One image written to several cards as if to one target: each piece the builder writes goes to
// every card still going, each card writing it on a thread of its own; a card may have a few
// pieces waiting, so that one slower for a moment holds the others up no more than that, and
// the builder's write returns once no card has more waiting. The pieces are written in order
// on each card; the slowest card sets the pace, and the commit returns once every card has
// written and synced all. A card whose write fails is left behind with its reason while the
// others go on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/ImageTarget.h"
#include "image/Status.h"

namespace zuv::jobs {

// One card of a fan-out: its target once opened, and why it stopped where it did (Ok while it
// goes on). A card that takes no part is given a failure before the write.
struct FanOutCard {
  std::unique_ptr<ImageTarget> target;
  Status failure;

  bool Going() const { return target && failure.IsOk(); }
};

class FanOutTarget : public ImageTarget {
 public:
  // `cards` outlive the target and keep their own targets: the caller closes them.
  explicit FanOutTarget(std::vector<FanOutCard>& cards);
  ~FanOutTarget() override;

  // A failure only once no card is going: the last card's.
  Status Write(std::span<const std::uint8_t> data) override;
  Status Commit() override;

 private:
  class Worker;
  // Hands `step` to every card going and waits until each has no more than `backlog` steps
  // left; a card whose step failed stops there.
  template <typename Step>
  Status OnEveryCard(const Step& step, std::size_t backlog);
  std::size_t Going() const;
  void Stopped(std::size_t card, const Status& failed);

  std::vector<FanOutCard>& cards_;
  std::vector<std::unique_ptr<Worker>> workers_;  // one for each card, while it goes on
};

}  // namespace zuv::jobs
