/*
 * Keeps the per-thread facts a data callback may ask about its period, and opens a device on the
 * layer its context chose. PeriodScope's constructor stores the due time, the underrun flag and
 * the burst size in thread_local variables, and its destructor puts back -1, false and 0, so the
 * free getters report a period only inside that scope on that thread. Device::init checks and
 * completes the configuration, then passes it to PwDevice or PaDevice.
 */
#include "platform/pulse/device.h"

#include <algorithm>
#include <chrono>

#include "base/assert_role.h"
#include "platform/pulse/pa_device.h"
#include "platform/pulse/period_blocks.h"
#include "platform/pulse/pw_device.h"

namespace pulse {

namespace {

constexpr std::uint32_t kMaxChannels = 32;

thread_local std::int64_t tlPeriodDue = -1;
thread_local bool tlAfterUnderrun = false;
thread_local std::int64_t tlBurst = 0;

}  // namespace

std::int64_t periodDueNs() noexcept { return tlPeriodDue; }

bool periodFollowsUnderrun() noexcept { return tlAfterUnderrun; }

std::int64_t periodBurstFrames() noexcept { return tlBurst; }

PeriodScope::PeriodScope(std::int64_t dueNs, bool afterUnderrun, std::int64_t burst) noexcept {
  tlPeriodDue = dueNs;
  tlAfterUnderrun = afterUnderrun;
  tlBurst = burst;
}

PeriodScope::~PeriodScope() {
  tlPeriodDue = -1;
  tlAfterUnderrun = false;
  tlBurst = 0;
}

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

milliseconds leftOf(std::chrono::steady_clock::time_point start, milliseconds limit) {
  const auto used = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  // Never below 1 ms, so an opening whose limit is spent still gives its next step a positive
  // wait: with a 2000 ms limit and 2500 ms used, 1 ms is left.
  return std::max(milliseconds(1), limit - used);
}

bool Device::started() const {
  if (!started_.load(std::memory_order_acquire) || failed_.load(std::memory_order_acquire) || !connected()) {
    return false;
  }
  if (cfg_.type == DeviceType::Playback) return true;
  // A capture counts as started only while its last data is younger than kStallLimit.
  const std::int64_t since = steadyNs() - lastData_.load(std::memory_order_relaxed);
  return since < std::chrono::duration_cast<std::chrono::nanoseconds>(kStallLimit).count();
}

base::Result<std::unique_ptr<Device>> Device::init(Context& ctx, const DeviceConfig& in) {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  DeviceConfig cfg = in;
  // A period of 0 is filled in as kDefaultPeriod before the checks, and only then may a playback
  // follow the server's own requests.
  const bool ownPeriod = cfg.periodFrames == 0;
  if (ownPeriod) cfg.periodFrames = kDefaultPeriod;
  if (!cfg.dataCallback || cfg.channels == 0 || cfg.channels > kMaxChannels ||
      cfg.periodFrames > kMaxPeriod || cfg.sampleRate == 0 || cfg.sampleRate > PA_RATE_MAX) {
    return base::Error{pa_strerror(PA_ERR_INVALID)};
  }
  const bool follow = ownPeriod && cfg.type == DeviceType::Playback;
  if (ctx.layer() == Layer::Native) return PwDevice::init(ctx, cfg, follow);
  return PaDevice::init(ctx, cfg, follow);
}

}  // namespace pulse
