/*
 * Models an SPI master that shifts bytes out lazily. A data write queues a byte and, when the
 * queue was empty, sets the time its shift ends. Every register read and write first calls
 * catch_up. catch_up completes each queued byte whose shift end has passed, exchanging it with the
 * routed device, or taking 0xFF when nothing is routed. It puts the reply into a bounded receive
 * FIFO and counts an overrun when that FIFO is full. wait_hint tells a poller of the status
 * register how long its value will stay the same.
 */
#include "qv03/spi.h"

#include "qv03/chip.h"

namespace qv03 {

namespace {
constexpr uint32_t kWaitLimitReset = 0x100;
}

void Spi::reset() {
  ctrl_ = baud_ = 0;
  waitlmt_ = kWaitLimitReset;
  tx_.clear();
  rx_.clear();
  shift_end_ = 0;
}

// Two SCK edges per baud step: at a 12 MHz system clock, baud 2 gives 12000000 / 6 = 2 MHz.
uint32_t Spi::sck_hz() const { return chip_.system_hz() / (2u * (baud_ + 1u)); }

void Spi::catch_up() {
  const Ns now = chip_.now();
  // Stops at an empty queue, at a byte still shifting, or for good while never_receive is set,
  // which keeps bytes queued and BUSY set.
  while (!tx_.empty() && !never_receive && shift_end_ <= now) {
    const uint8_t out = tx_.front();
    tx_.pop_front();
    // The device sees the exchange at the byte's own shift end, not at the later time catch_up
    // happens to run.
    const uint8_t in = (routed && routed()) ? exchange(out, shift_end_, sck_hz()) : 0xFF;
    if (rx_.size() < SPI_FIFO_DEPTH) {
      rx_.push_back(in);
    } else {
      ++overruns;
      chip_.violation("SPI" + std::to_string(index_) + " receive FIFO overrun");
    }
    // The next byte's end is chained from the previous end, not from now, so bytes stay back to
    // back however late catch_up runs. The 4-bit field gives 1 to 16 bits per byte.
    if (!tx_.empty()) {
      const uint32_t bits = ((ctrl_ >> SPI_CTRL_BITS_SHIFT) & 0xFu) + 1u;
      shift_end_ += cycles_ns(bits, sck_hz());
    }
  }
}

Ns Spi::wait_hint(uint32_t offset) const {
  // Gives a hint only while the status read waits for a first received byte. The hint is the time
  // until the front byte completes, which is when RXNE can first change.
  if (offset != SPI_STATUS || !rx_.empty() || tx_.empty() || never_receive) return 0;
  const Ns now = chip_.now();
  return shift_end_ > now ? shift_end_ - now : 0;
}

uint32_t Spi::read(uint32_t offset) {
  catch_up();
  switch (offset) {
    case SPI_CTRL: return ctrl_;
    case SPI_BAUD: return baud_;
    case SPI_STATUS: {
      uint32_t s = 0;
      if (tx_.size() >= SPI_FIFO_DEPTH) s |= SPI_STATUS_TXFULL;
      if (!rx_.empty()) s |= SPI_STATUS_RXNE;
      if (!tx_.empty()) s |= SPI_STATUS_BUSY;
      return s;
    }
    case SPI_DATA: {
      if (rx_.empty()) {
        chip_.violation("SPI" + std::to_string(index_) + " data read with nothing received");
        return 0;
      }
      const uint8_t b = rx_.front();
      rx_.pop_front();
      return b;
    }
    case SPI_WAITLMT: return waitlmt_;
    default: return 0;
  }
}

void Spi::write(uint32_t offset, uint32_t value) {
  // A write to a stopped module is refused before catch_up runs, so it moves no transfer forward.
  if (!chip_.scm.module_on(index_ == 0 ? ID_SPI0 : ID_SPI1)) {
    return chip_.violation("SPI" + std::to_string(index_) + " written while stopped");
  }
  catch_up();
  switch (offset) {
    case SPI_CTRL: ctrl_ = value; break;
    case SPI_BAUD: baud_ = value; break;
    case SPI_WAITLMT: waitlmt_ = value; break;
    case SPI_DATA:
      if (!(ctrl_ & SPI_CTRL_EN) || !(ctrl_ & SPI_CTRL_MSTR)) {
        return chip_.violation("SPI" + std::to_string(index_) + " data written while not an enabled master");
      }
      if (tx_.size() >= SPI_FIFO_DEPTH) return chip_.violation("SPI" + std::to_string(index_) + " transmit FIFO overflow");
      // Only the first byte into an empty queue starts timing from now; catch_up times later
      // bytes.
      if (tx_.empty()) {
        const uint32_t bits = ((ctrl_ >> SPI_CTRL_BITS_SHIFT) & 0xFu) + 1u;
        shift_end_ = chip_.now() + cycles_ns(bits, sck_hz());
      }
      tx_.push_back(static_cast<uint8_t>(value));
      tx_levels.add(static_cast<uint8_t>(tx_.size()));
      break;
    default: break;
  }
}

}  // namespace qv03
