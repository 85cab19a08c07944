#pragma once
// The Postbox: the one exchange area through which a command handler asks the
// host application for what only the host application knows (its probe
// database and its temperature conversions). The handler leaves a request and
// waits; the host application polls for it, fetches it, does the work and
// leaves a response; the handler reads the response and frees the Postbox.
//
// Threads: the request side runs on a command-channel thread under the
// command lock, the response side on the host application's thread with no
// lock of its own. `postboxState` is the handover word (written with release,
// read with acquire ordering). The request and response fields sit behind a
// small lock of their own, so that a host application that reads or answers
// at any moment (not only between PRIMED and FINISHED) never races with the
// channel that writes or reads them. That lock is held only while fields are
// copied, never while waiting and never while another lock is taken.
//
// One exchange at a time, in the order the channels asked: `askHost` first
// claims the Postbox by drawing a ticket. An asker whose ticket is not next
// waits, with the command lock released, until the exchanges before it have
// been finished (`finishExchange`, or the end of a `HostExchange`), and then
// makes its own; a channel that asks again right after its answer queues
// behind the channels already waiting.
//
// Wake-ups: every state change made through `setPostboxState` (and so every
// answer through `setResponseStrings` or TEST:SCPI) wakes the waiting asker
// at once, and a new request wakes a host application waiting in
// `waitForCommand`. The asker still reads the state at least every kPollMs,
// so a state stored by any other means is seen within one poll period.
// `wakeLock_` guards the tickets and the host waiters and goes with the
// three conditions the threads wait on; it is the innermost
// lock (taken under the command lock, never the other way round, and never
// together with `fieldLock_`).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/TextBuffer.h"
#include "platform/Sync.h"
#include "platform/ThreadSafety.h"
#include "scpi/CommandLock.h"

namespace varnex::hostlink {

// The states of the Postbox. Setting any other code sets FAILED.
enum class PostboxState : uint32_t {
  IDLE = 0,      // no exchange in progress
  PRIMED = 1,    // a request waits for the host application
  FINISHED = 2,  // the host application has left a response
  FAILED = 3,    // the request failed
};

// The request codes, made from the list hostlink/PostboxCodes.def. Their
// names (postboxCommandName) are what crosses to the host application; a
// name ending in "_Q" asks for a value, the others store one.
enum class PostboxCommand : uint32_t {
#define VARNEX_POSTBOX_CODE(name, hostName) name,
#include "hostlink/PostboxCodes.def"
};
inline constexpr uint32_t kPostboxCommandCount = 33;

// The name of a code; "NONE" for a code outside 0 to 32.
std::string_view postboxCommandName(uint32_t code) noexcept;
// The code of a name (exact, case-sensitive match); 0 for a name not in the
// table.
uint32_t postboxCommandCode(std::string_view name) noexcept;

class Postbox {
 public:
  // Capacity of each text buffer the host application hands in.
  static constexpr size_t kHostTextCapacity = 64;
  // The longest pause between two reads of the state while an asker waits
  // for the answer (scaled wait); an answer ends the pause at once.
  static constexpr uint32_t kPollMs = 10;

  // The handover word: a PostboxState code.
  std::atomic<uint32_t> postboxState{0};

  // --- Field operations ------------------------------------------------------
  // Sets the request's probe, command and parameter (cut to 127 characters).
  // The state is left as it is.
  void postRequest(uint32_t code, int32_t probe, std::string_view text);
  // Requests posted so far; tells two requests with the same fields apart.
  uint64_t postedRequests() const noexcept { return postedRequests_.load(std::memory_order_acquire); }
  // Stores `code` with release ordering; a code other than 0, 1 or 2 stores
  // FAILED. Wakes every waiter of the Postbox.
  void setPostboxState(uint32_t code) noexcept;
  // The state, read with acquire ordering.
  uint32_t state() const noexcept { return postboxState.load(std::memory_order_acquire); }
  // The response's command code and probe; its parameter is appended to `out`
  // (bounded, truncating).
  void readResponse(uint32_t& code, int32_t& probe, TextBuffer& out) const;
  // The name of `code`, cut to `capacity`.
  static TextStatus commandName(uint32_t code, char* buffer, size_t capacity) noexcept;
  static std::string_view commandName(uint32_t code) noexcept { return postboxCommandName(code); }
  static uint32_t commandCode(std::string_view name) noexcept { return postboxCommandCode(name); }
  // responseCommand := commandCode(name), responseProbe := probe,
  // responseParameter := text cut to 127 characters. The state is left as it
  // is.
  void setResponse(std::string_view name, int32_t probe, std::string_view text);
  // The request's command name cut to `commandCapacity`, its probe, and its
  // parameter cut to 63 characters into `parameter` (64 bytes). Null buffers
  // get nothing. Returns the result of the parameter's copy.
  TextStatus readRequest(char* command, size_t commandCapacity, int32_t& probe, char* parameter) const;

  // --- The exchange ------------------------------------------------------------
  // Called with `commandLock` held. Claims the
  // Postbox (waiting with the lock released while exchanges claimed before
  // are in progress), posts the request, sets PRIMED, releases the lock and
  // waits until the state is no longer PRIMED (no time-out; woken by the
  // answer, and reading the state at least every 10 ms), then takes the lock
  // again and checks the state and the response. On failure the error
  // text is appended to `reply` and the Postbox is already IDLE and free. On
  // success the response is ready for `readResponse`, and the caller must call
  // `finishExchange` once it has read it (HostExchange does that).
  bool askHost(scpi::CommandLock& commandLock, TextBuffer& reply, PostboxCommand code, int32_t probe,
               std::string_view text);
  // State := IDLE and the Postbox passes to the next asker in line. Only the
  // thread whose askHost succeeded calls it.
  void finishExchange() noexcept;
  // Exchanges claimed and not yet finished: the one in progress, if any, and
  // the askers waiting behind it.
  uint64_t queuedExchanges() const;

  // --- The host application's side ---------------------------------------------
  // True while a request waits for the host application.
  bool pollForCommand() const noexcept { return state() == static_cast<uint32_t>(PostboxState::PRIMED); }
  // Waits until a request waits for the host application, `milliseconds`
  // (scaled by the time scale; platform::kInfinite: no time-out) pass, or
  // cancelWaitForCommand is called; then returns pollForCommand(). 0 returns
  // at once.
  bool waitForCommand(uint32_t milliseconds);
  // Ends every waitForCommand waiting now; when none waits, the next call
  // returns at once instead (so a stop made just before the wait is not
  // missed).
  void cancelWaitForCommand();
  // The request into 64-byte buffers: the command name, the low 8 bits of the
  // probe into the byte at `probe`, the parameter (at most 63 characters).
  // A null pointer gets nothing. Returns 0 when the parameter fitted, nonzero
  // when it was cut (also when it could not be delivered at all).
  int32_t getCommandStrings(char* command, char* probe, char* parameter) const;
  // setResponse with the name, the byte at `probe` as a signed 8-bit number
  // and the parameter, then state := FINISHED. A null name counts as an empty
  // one (code 0), a null probe as 0, a null parameter as empty. At most 128
  // bytes of each text are read.
  void setResponseStrings(const char* command, const char* probe, const char* parameter);

  // --- TEST:SCPI -------------------------------------------------------------------
  // Plays the host application's part from a command line: `newState` 1 to 4
  // selects IDLE, PRIMED, FINISHED or FAILED (any other number is used as a
  // state code directly), `probe` and `commandPlusOne` (a command code plus
  // one) are returned with `textToEndOfLine`. Replaces the content of `reply`
  // with the trace of the change, then sets the response and the new state.
  void testScpi(uint32_t newState, uint32_t probe, uint32_t commandPlusOne, std::string_view textToEndOfLine,
                TextBuffer& reply);

 private:
  // Waits with `commandLock` released until this thread holds the Postbox.
  void claim(scpi::CommandLock& commandLock) EXCLUDES(wakeLock_);

  mutable platform::Mutex fieldLock_;
  uint32_t requestCommand GUARDED_BY(fieldLock_) = 0;
  uint32_t responseCommand GUARDED_BY(fieldLock_) = 0;
  int32_t requestProbe GUARDED_BY(fieldLock_) = 0;
  int32_t responseProbe GUARDED_BY(fieldLock_) = 0;
  Text128 requestParameter GUARDED_BY(fieldLock_);
  Text128 responseParameter GUARDED_BY(fieldLock_);

  // Waits with the command lock released until the state is no longer
  // PRIMED; returns the state that ended the wait.
  uint32_t awaitAnswer(scpi::CommandLock& commandLock) EXCLUDES(wakeLock_);
  // Wakes the asker waiting for the answer and, when the state is PRIMED,
  // the host application's waits, after `wakeLock_` has been taken and
  // released (so that a waiter between its check and its wait is not missed).
  void wakeOnStateChange() const EXCLUDES(wakeLock_);

  std::atomic<uint64_t> postedRequests_{0};

  mutable platform::Mutex wakeLock_;
  // Each kind of waiter has its own condition, so that a state change wakes
  // only the threads it concerns.
  mutable platform::ConditionVariable answerWake_;  // the asker waiting for its answer
  mutable platform::ConditionVariable turnWake_;    // askers waiting for their turn
  mutable platform::ConditionVariable hostWake_;    // the host application's waits
  // The exchanges, in the order claimed: the ticket the next asker draws, and
  // the ticket that holds the Postbox now (equal: the Postbox is free).
  uint64_t nextTicket_ GUARDED_BY(wakeLock_) = 0;
  uint64_t nowServing_ GUARDED_BY(wakeLock_) = 0;
  // The host application's waits: how many wait now, the count of
  // cancellations that ended waits, and a cancellation left for the next wait.
  uint32_t hostWaiters_ GUARDED_BY(wakeLock_) = 0;
  uint64_t hostCancels_ GUARDED_BY(wakeLock_) = 0;
  bool hostCancelPending_ GUARDED_BY(wakeLock_) = false;
};

// One exchange, finished when it goes out of scope: the Postbox goes IDLE and
// is free for the next asker whichever way the caller leaves.
class HostExchange {
 public:
  HostExchange(Postbox& postbox, scpi::CommandLock& commandLock, TextBuffer& reply, PostboxCommand code, int32_t probe,
               std::string_view text)
      : postbox_(postbox), succeeded_(postbox.askHost(commandLock, reply, code, probe, text)) {}
  ~HostExchange() {
    if (succeeded_) postbox_.finishExchange();
  }
  HostExchange(const HostExchange&) = delete;
  HostExchange& operator=(const HostExchange&) = delete;

  bool succeeded() const noexcept { return succeeded_; }
  // Appends the response's parameter to `out`.
  void appendResponse(TextBuffer& out) const {
    uint32_t code = 0;
    int32_t probe = 0;
    postbox_.readResponse(code, probe, out);
  }

 private:
  Postbox& postbox_;
  bool succeeded_;
};

}  // namespace varnex::hostlink
