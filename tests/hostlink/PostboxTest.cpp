/*
 * Exercises a single-slot mailbox through which command channels put questions to a host
 * application, and the remote-mode and probe-index checks built on it. In an exchange, a channel
 * posts a request and the state becomes PRIMED, the host side reads it and stores an answer as
 * FINISHED, and the channel compares command name and probe before it takes the text, leaving the
 * state IDLE. The first tests call both sides from one thread; the exchange tests put channels and
 * host on threads of their own, which share the Postbox and a command lock. Those threads are put
 * in order by polling for a state or a queue length.
 */
#include "hostlink/Postbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostlink/HostLink.h"
#include "hostlink/HostPlayer.h"
#include "support/PollUntil.h"

namespace varnex::hostlink {
namespace {

using test::answer;
using test::Asked;
using test::askOnChannel;
using test::HostPlayer;
using test::HostRequest;

// The state is read and set as a plain number, so that codes outside the enum can be tested too;
// these constants spare a cast at each comparison.
constexpr uint32_t kIdle = static_cast<uint32_t>(PostboxState::IDLE);
constexpr uint32_t kPrimed = static_cast<uint32_t>(PostboxState::PRIMED);
constexpr uint32_t kFinished = static_cast<uint32_t>(PostboxState::FINISHED);
constexpr uint32_t kFailed = static_cast<uint32_t>(PostboxState::FAILED);

using varnex::test::eventually;

TEST(PostboxNames, CodesAndNamesBothWays) {
  // A sample with its codes written out, so that a shifted or reordered name table fails here. The
  // round trip below would still pass with such a table.
  const std::vector<std::pair<uint32_t, const char*>> cases = {
      {0, "NONE"},          {1, "TEMPERATURE_Q"}, {2, "COUNT_Q"},       {4, "NAME_Q"},    {13, "RECAL_DATE"},
      {22, "CONVERSION_Q"}, {27, "ITS90_FORM"},   {31, "FIND_PROBE_Q"}, {32, "VOLTAGE_Q"}};
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(Postbox::commandName(code), name) << code;
    EXPECT_EQ(Postbox::commandCode(name), code) << name;
  }
  // The round trip holds for a code only if no lower or higher code shares its name, so this also
  // shows that the names are distinct.
  for (uint32_t code = 0; code < kPostboxCommandCount; ++code)
    EXPECT_EQ(Postbox::commandCode(Postbox::commandName(code)), code);
  // A code past the last command reads as NONE instead of indexing beyond the table.
  EXPECT_EQ(Postbox::commandName(33), "NONE");
  EXPECT_EQ(Postbox::commandName(0xFFFFFFFFu), "NONE");
  // Names match exactly: lower case, a trailing blank and an empty text all give 0. That is also
  // the code of NONE, so a caller cannot tell an unknown name from NONE.
  for (const char* unknown : {"count_q", "COUNT_Q ", "", "BOGUS"}) EXPECT_EQ(Postbox::commandCode(unknown), 0u);

  // Six bytes hold five characters and the terminator: the name of code 8 is cut to MANUF, stays
  // terminated, and the cut is told by the status.
  char small[6];
  EXPECT_EQ(Postbox::commandName(8, small, sizeof small), TextTruncated);
  EXPECT_STREQ(small, "MANUF");
}

TEST(PostboxState, CodesAboveFinishedSetFailed) {
  Postbox postbox;
  // The codes 0 to 3 are stored as they are, and larger ones become FAILED. The same Postbox runs
  // through all rows, so each code is set over the state that the row before left behind.
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {{0, kIdle},   {1, kPrimed}, {2, kFinished},
                                                            {3, kFailed}, {4, kFailed}, {0xFFFFFFFFu, kFailed}};
  for (const auto& [set, stored] : cases) {
    postbox.setPostboxState(set);
    EXPECT_EQ(postbox.state(), stored) << set;
    // A request counts as pending in PRIMED alone; a finished or failed exchange is not offered to
    // the host again.
    EXPECT_EQ(postbox.pollForCommand(), stored == kPrimed) << set;
  }
}

// What the host application receives for a request, by GetCommandStrings.
TEST(PostboxHostSide, RequestAsTheHostReceivesIt) {
  struct Case {
    PostboxCommand code;
    int32_t probe;
    std::string parameter;
    const char* name;
    int byte;  // the probe byte taken as signed
    std::string received;
    bool cut;
  };
  const std::string hundred(100, 'p');
  // The host's parameter buffer takes 63 characters and a terminator: 63 characters arrive whole
  // with status 0, while 100 arrive as the first 63 with a non-zero status. The probe travels as
  // one byte, so 200 reads back as 200 - 256 = -56.
  const std::vector<Case> cases = {
      {PostboxCommand::COUNT_Q, 0, "", "COUNT_Q", 0, "", false},
      {PostboxCommand::NAME, 127, "Probe One", "NAME", 127, "Probe One", false},
      {PostboxCommand::TEMPERATURE_Q, 0, "PRT,100.25,IEC60751", "TEMPERATURE_Q", 0, "PRT,100.25,IEC60751", false},
      {PostboxCommand::MODEL, 5, hundred, "MODEL", 5, std::string(63, 'p'), true},
      {PostboxCommand::SERIAL, 5, std::string(63, 's'), "SERIAL", 5, std::string(63, 's'), false},
      {PostboxCommand::WIRES, 200, "3", "WIRES", -56, "3", false},  // low 8 bits only
  };
  for (const Case& c : cases) {
    Postbox postbox;
    postbox.postRequest(static_cast<uint32_t>(c.code), c.probe, c.parameter);
    EXPECT_EQ(postbox.state(), kIdle) << "posting alone changes no state";
    char command[64];
    // Starts at 1 so that a probe of 0 is seen to be written and not just left over.
    char probe = 1;
    char parameter[64];
    // No sizes are passed, so the host must bring buffers large enough for what this call writes;
    // 64 bytes is the size used throughout these tests.
    const int32_t status = postbox.getCommandStrings(command, &probe, parameter);
    EXPECT_STREQ(command, c.name);
    // Plain char is signed on some platforms and unsigned on others; the cast gives -56 on both.
    EXPECT_EQ(static_cast<signed char>(probe), c.byte) << c.name;
    EXPECT_EQ(parameter, c.received) << c.name;
    EXPECT_EQ(status != 0, c.cut) << c.name;
  }
}

TEST(PostboxHostSide, RequestParameterKeeps127Characters) {
  Postbox postbox;
  // Code 3 is NAME. The text is longer than both the stored field and the host's buffer.
  postbox.postRequest(3, 1, std::string(200, 'n'));
  char command[128];
  char parameter[64];
  int32_t probe = 0;
  EXPECT_EQ(postbox.readRequest(command, sizeof command, probe, parameter), TextTruncated);
  EXPECT_STREQ(command, "NAME");
  EXPECT_EQ(probe, 1);
  // TEST:SCPI shows what is kept; the host sees 63 of it, the field holds 127.
  char trace[1024] = {};
  TextBuffer reply(trace, sizeof trace);
  // State parameter 1 means IDLE and command parameter 1 means NONE, as both count from one.
  postbox.testScpi(1, 0, 1, "\r", reply);
  // The closing quote makes this a check of the exact length: a 64th n in the trace would break
  // the match.
  EXPECT_NE(reply.view().find("Parameter sent = '" + std::string(63, 'n') + "'"), std::string_view::npos);
}

TEST(PostboxHostSide, NullPointersFromTheHostAreHarmless) {
  Postbox postbox;
  postbox.postRequest(static_cast<uint32_t>(PostboxCommand::NAME_Q), 9, "x");
  postbox.setPostboxState(kPrimed);
  // The status speaks for the parameter alone. Without a parameter buffer it is non-zero, while
  // the next call gets 0 although command and probe still have nowhere to go.
  EXPECT_NE(postbox.getCommandStrings(nullptr, nullptr, nullptr), 0) << "the parameter did not reach the host";
  char parameter[64];
  EXPECT_EQ(postbox.getCommandStrings(nullptr, nullptr, parameter), 0);
  EXPECT_STREQ(parameter, "x");

  // A null name is stored as code 0, a null probe as 0 and a null text as empty, and the exchange
  // still becomes FINISHED, so a waiting channel would be woken and not left hanging.
  postbox.setResponseStrings(nullptr, nullptr, nullptr);
  EXPECT_EQ(postbox.state(), kFinished);
  // 99 is no value that the response could hold here, so the zeros below must come from
  // readResponse.
  uint32_t code = 99;
  int32_t probe = 99;
  char text[16] = "old";
  TextBuffer out(text, sizeof text);
  postbox.readResponse(code, probe, out);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(probe, 0);
  EXPECT_STREQ(text, "old") << "an empty parameter appends nothing";
}

TEST(PostboxHostSide, ResponseTakesTheProbeByteAsSignedAndKeeps127Characters) {
  Postbox postbox;
  const std::string longAnswer(300, 'a');
  // The byte 0xFA is 250 unsigned and 250 - 256 = -6 as a signed byte, which is the value the
  // channel side reads.
  const char probe = static_cast<char>(0xFA);
  postbox.setResponseStrings("TYPE_Q", &probe, longAnswer.c_str());
  EXPECT_EQ(postbox.state(), kFinished) << "an answer with no request pending still sets FINISHED";
  uint32_t code = 0;
  int32_t answeredProbe = 0;
  // Zeroed first because readResponse appends to what the buffer already holds. At 256 bytes it is
  // larger than the stored field, so the cut at 127 can come from the field alone.
  char text[256] = {};
  TextBuffer out(text, sizeof text);
  postbox.readResponse(code, answeredProbe, out);
  EXPECT_EQ(code, static_cast<uint32_t>(PostboxCommand::TYPE_Q));
  EXPECT_EQ(answeredProbe, -6);
  EXPECT_EQ(out.view(), std::string(127, 'a'));
}

// Every way an exchange ends, with a host application on its own thread.
TEST(PostboxExchange, EveryOutcomeEndsIdle) {
  struct Case {
    const char* what;
    PostboxCommand code;
    int32_t probe;
    HostPlayer::Responder host;
    bool ok;
    const char* reply;
  };
  // A request for probe 0 accepts an answer from any probe, here 9, while a request for probe 5
  // refuses one from 6. The command name must match in both cases.
  const std::vector<Case> cases = {
      {"answered", PostboxCommand::COUNT_Q, 0, [](Postbox& p, const HostRequest& r) { answer(p, r, "12\r"); }, true,
       "12\r"},
      {"any probe for a request of probe 0", PostboxCommand::FIND_PROBE_Q, 0,
       [](Postbox& p, const HostRequest&) {
         const char probe = 9;
         p.setResponseStrings("FIND_PROBE_Q", &probe, "9\r");
       },
       true, "9\r"},
      {"same probe", PostboxCommand::NAME_Q, 5, [](Postbox& p, const HostRequest& r) { answer(p, r, "Pt100\r"); }, true,
       "Pt100\r"},
      {"wrong command name", PostboxCommand::COUNT_Q, 0,
       [](Postbox& p, const HostRequest&) {
         const char probe = 0;
         p.setResponseStrings("NAME_Q", &probe, "3\r");
       },
       false, "Error: application returned wrong command string('NAME_Q' returned)\r"},
      {"unknown command name", PostboxCommand::COUNT_Q, 0,
       [](Postbox& p, const HostRequest&) {
         // COUNT is no command name, so it is stored as code 0. The error therefore quotes NONE
         // and not the text the host sent.
         const char probe = 0;
         p.setResponseStrings("COUNT", &probe, "3\r");
       },
       false, "Error: application returned wrong command string('NONE' returned)\r"},
      {"wrong probe", PostboxCommand::NAME_Q, 5,
       [](Postbox& p, const HostRequest&) {
         const char probe = 6;
         p.setResponseStrings("NAME_Q", &probe, "x\r");
       },
       false, "Error: application returned wrong probe string ('6' returned)\r"},
      {"back to idle", PostboxCommand::TYPE_Q, 2, [](Postbox& p, const HostRequest&) { p.setPostboxState(kIdle); },
       false, "Error: postbox unexpectedly returned to 'idle'\r"},
      {"failed", PostboxCommand::TYPE_Q, 2, [](Postbox& p, const HostRequest&) { p.setPostboxState(kFailed); }, false,
       "Error: request to application failed\r"},
      {"a code past the states", PostboxCommand::TYPE_Q, 2,
       [](Postbox& p, const HostRequest&) { p.postboxState.store(9, std::memory_order_release); }, false, ""},
  };
  // The last row stores 9 straight into the state word, since setPostboxState would turn it into
  // FAILED. Such a state fails the exchange with an empty reply, and the Postbox must still come
  // back to IDLE.
  for (const Case& c : cases) {
    Postbox postbox;
    platform::Mutex commandLock;
    // Declared after the Postbox, so it is destroyed before it and its thread cannot outlive what
    // it works on.
    HostPlayer host(postbox, c.host);
    const Asked asked = askOnChannel(postbox, commandLock, c.code, c.probe, "detail");
    EXPECT_EQ(asked.ok, c.ok) << c.what;
    EXPECT_EQ(asked.reply, c.reply) << c.what;
    EXPECT_EQ(postbox.state(), kIdle) << c.what;
    // The Postbox is free again: the next exchange reaches the host.
    (void)askOnChannel(postbox, commandLock, PostboxCommand::CVD_FORM_Q, 0, "");
    // The outcome of the second exchange is ignored, because several responders answer with a
    // fixed name that does not fit CVD_FORM_Q. What counts is that the host saw the request and
    // that the state is IDLE again.
    EXPECT_EQ(postbox.state(), kIdle) << c.what;
    const std::vector<HostRequest> seen = host.requests();
    ASSERT_EQ(seen.size(), 2u) << c.what;
    EXPECT_EQ(seen[0].command, Postbox::commandName(static_cast<uint32_t>(c.code))) << c.what;
    EXPECT_EQ(seen[0].probe, c.probe) << c.what;
    EXPECT_EQ(seen[0].parameter, "detail") << c.what;
    EXPECT_EQ(seen[1].command, "CVD_FORM_Q") << c.what;
  }
}

TEST(PostboxExchange, CommandLockIsFreeWhileWaitingAndHeldOnReturn) {
  Postbox postbox;
  platform::Mutex commandLock;
  std::atomic<bool> takenMeanwhile{false};
  std::thread otherChannel([&] {
    ASSERT_TRUE(eventually([&] { return postbox.pollForCommand(); }));
    // Another channel's line runs while the request waits.
    const bool taken = eventually([&] {
      // The try succeeds only once the asking thread has let go of the lock. It is given back at
      // once, as the exchange needs it again before it can return.
      if (!commandLock.tryEnter()) return false;
      commandLock.leave();
      return true;
    });
    takenMeanwhile.store(taken);
  });
  // The host withholds its answer until the other channel has had the lock. Without this the
  // answer could come first, and the lock might be found free only after the exchange had ended.
  HostPlayer host(postbox, [&](Postbox& p, const HostRequest& r) {
    (void)eventually([&] { return takenMeanwhile.load(); });
    answer(p, r, "ok\r");
  });

  std::atomic<bool> heldOnReturn{true};
  {
    char buffer[128] = {};
    TextBuffer reply(buffer, sizeof buffer);
    scpi::CommandLock held(commandLock);
    held.hold();
    HostExchange exchange(postbox, held, reply, PostboxCommand::NAME_Q, 3, "");
    EXPECT_TRUE(exchange.succeeded()) << reply.c_str();
    // The try is made from a thread that does not own the lock, because a try by the owner would
    // not show whether other threads are kept out.
    std::thread probe([&] {
      const bool free = commandLock.tryEnter();
      if (free) commandLock.leave();
      heldOnReturn.store(!free);
    });
    // Joined inside the block, before held goes out of scope; a later try could find the lock free
    // for that reason alone.
    probe.join();
  }
  otherChannel.join();
  EXPECT_TRUE(takenMeanwhile.load());
  EXPECT_TRUE(heldOnReturn.load());
  EXPECT_EQ(postbox.state(), kIdle);
}

// Two channels ask at once. The host keeps the first request until the
// second channel is well inside its own askHost, then reads the request again:
// it must be unchanged, and each channel gets its own answer.
TEST(PostboxExchange, SecondAskerWaitsWithoutDisturbingTheFirst) {
  Postbox postbox;
  platform::Mutex commandLock;
  std::atomic<bool> secondAsking{false};
  std::atomic<int> requestsSeen{0};
  std::atomic<bool> requestStable{true};

  HostPlayer host(postbox, [&](Postbox& p, const HostRequest& r) {
    // fetch_add returns the count before the addition, so the delay applies to the first request
    // and the second is answered straight away.
    if (requestsSeen.fetch_add(1) == 0) {
      (void)eventually([&] { return secondAsking.load(); });
      // The flag is set just before the second channel calls askOnChannel, so it does not prove
      // that the call has begun. The pause gives that channel time to get inside.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      char command[64];
      char probe = 0;
      char parameter[64];
      p.getCommandStrings(command, &probe, parameter);
      // A second asker that wrote its request too early would show up here as MODEL_Q, probe 2 or
      // the text second.
      if (r.command != command || r.probe != probe || r.parameter != parameter) requestStable.store(false);
    }
    answer(p, r, "answer to " + r.parameter + "\r");
  });

  Asked first;
  Asked second;
  std::thread a([&] { first = askOnChannel(postbox, commandLock, PostboxCommand::NAME_Q, 1, "first"); });
  // The second channel starts only after the first request is seen pending, which fixes who comes
  // first.
  ASSERT_TRUE(eventually([&] { return postbox.pollForCommand(); }));
  std::thread b([&] {
    secondAsking.store(true);
    second = askOnChannel(postbox, commandLock, PostboxCommand::MODEL_Q, 2, "second");
  });
  a.join();
  b.join();

  EXPECT_TRUE(requestStable.load());
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.reply, "answer to first\r");
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.reply, "answer to second\r");
  const std::vector<HostRequest> seen = host.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].command, "NAME_Q");
  EXPECT_EQ(seen[1].command, "MODEL_Q");
  EXPECT_EQ(seen[1].probe, 2);
  EXPECT_EQ(postbox.state(), kIdle);
}

TEST(PostboxExchange, ManyChannelsEachGetTheirOwnAnswer) {
  Postbox postbox;
  platform::Mutex commandLock;
  // The host echoes the parameter, so an answer handed to the wrong channel or round differs from
  // what was asked.
  HostPlayer host(postbox, [](Postbox& p, const HostRequest& r) { answer(p, r, r.parameter + "\r"); });
  constexpr int kChannels = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> channels;
  std::atomic<int> wrong{0};
  for (int ch = 0; ch < kChannels; ++ch) {
    // The channel number is captured by value, because the loop changes it while the threads run.
    channels.emplace_back([&, ch] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string text = std::to_string(ch) + ":" + std::to_string(i);
        // Counting probes from 1 keeps the probe comparison in force; an answer to a request for
        // probe 0 is accepted from any probe.
        const Asked asked = askOnChannel(postbox, commandLock, PostboxCommand::SERIAL_Q, ch + 1, text);
        if (!asked.ok || asked.reply != text + "\r") wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& t : channels) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // 4 channels with 10 rounds make 40 requests: none is lost and none reaches the host twice.
  EXPECT_EQ(host.requests().size(), static_cast<size_t>(kChannels * kRounds));
  EXPECT_EQ(postbox.state(), kIdle);
}

// Channels are served in the order they asked: the host holds the first
// request until two more channels wait, and the first channel asks again at
// once after its answer (as PROBe:NAMe does after its count). It comes last,
// behind the two that waited, not straight back in.
TEST(PostboxExchange, ChannelsAreServedInTheOrderTheyAsked) {
  Postbox postbox;
  platform::Mutex commandLock;
  std::atomic<bool> holdFirst{true};
  HostPlayer host(postbox, [&](Postbox& p, const HostRequest& r) {
    // exchange hands back the old value, so the first request alone is held. The queue count
    // includes the exchange being served: A in service plus B and C waiting make 3.
    if (holdFirst.exchange(false)) (void)eventually([&] { return p.queuedExchanges() == 3; });
    answer(p, r, r.parameter + "\r");
  });

  Asked firstAgain;
  std::thread a([&] {
    (void)askOnChannel(postbox, commandLock, PostboxCommand::SERIAL_Q, 1, "A first");
    firstAgain = askOnChannel(postbox, commandLock, PostboxCommand::SERIAL_Q, 1, "A again");
  });
  ASSERT_TRUE(eventually([&] { return postbox.pollForCommand(); }));
  std::thread b([&] { (void)askOnChannel(postbox, commandLock, PostboxCommand::SERIAL_Q, 2, "B"); });
  // C may start only once B is in the queue; otherwise the order of these two would be left to the
  // scheduler.
  ASSERT_TRUE(eventually([&] { return postbox.queuedExchanges() == 2; }));
  std::thread c([&] { (void)askOnChannel(postbox, commandLock, PostboxCommand::SERIAL_Q, 3, "C"); });
  a.join();
  b.join();
  c.join();

  EXPECT_EQ(firstAgain.reply, "A again\r");
  std::vector<std::string> order;
  for (const HostRequest& r : host.requests()) order.push_back(r.parameter);
  // A asks again as soon as it is answered, when B and C are already queued, and so its second
  // request is served fourth.
  EXPECT_EQ(order, (std::vector<std::string>{"A first", "B", "C", "A again"}));
  EXPECT_EQ(postbox.queuedExchanges(), 0u);
  EXPECT_EQ(postbox.state(), kIdle);
}

// A host application that waits for requests instead of polling: the wait
// ends with a request, and a cancellation ends it (or, made before it, the
// next one) with no request. No wait here has a time-out, so only the
// request or the cancellation can end it.
TEST(PostboxHostWait, EndsOnARequestOrACancellation) {
  Postbox postbox;
  platform::Mutex commandLock;
  // With a time-out of 0 and nothing pending, the wait returns false at once.
  EXPECT_FALSE(postbox.waitForCommand(0));

  // A request ends the wait.
  std::atomic<bool> sawRequest{false};
  // Whether this wait or the request comes first is left open. Both orders end in true, because
  // the request stays pending until it is answered.
  std::thread hostThread([&] { sawRequest.store(postbox.waitForCommand(platform::kInfinite)); });
  Asked asked;
  std::thread channel([&] { asked = askOnChannel(postbox, commandLock, PostboxCommand::COUNT_Q, 0, ""); });
  hostThread.join();
  EXPECT_TRUE(sawRequest.load());
  EXPECT_TRUE(postbox.waitForCommand(platform::kInfinite));  // still waiting: returns at once
  // Seeing a request does not take it, so the test's own thread can play the host and answer it
  // after two waits have reported it.
  answer(postbox, HostRequest{"COUNT_Q", 0, "", 0}, "4\r");
  channel.join();
  EXPECT_EQ(asked.reply, "4\r");

  // A cancellation made before the wait ends the next wait, and only that one.
  postbox.cancelWaitForCommand();
  // A wait without a time-out that returns false can only have been ended by the earlier
  // cancellation, which was therefore remembered.
  EXPECT_FALSE(postbox.waitForCommand(platform::kInfinite));

  // A cancellation ends every wait of now.
  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (!postbox.waitForCommand(platform::kInfinite)) ended.fetch_add(1);
    });
  // The cancellation is repeated because some of the threads may not be waiting yet when it is
  // made, and one kept for later ends a single wait. Polling goes on until all three have ended.
  ASSERT_TRUE(eventually([&] {
    postbox.cancelWaitForCommand();
    return ended.load() == 3;
  }));
  for (std::thread& t : waiters) t.join();
}

// TEST:SCPI's trace, by the state before and the parameters.
TEST(PostboxTestScpi, TraceTexts) {
  struct Case {
    const char* what;
    uint32_t before;  // stored directly into the state word
    uint32_t requestCode;
    int32_t requestProbe;
    std::string requestText;
    uint32_t newState, probe, commandPlusOne;
    std::string text;
    std::string trace;
    uint32_t after;
    uint32_t returnedCode;
  };
  // State parameters 1 to 4 stand for the state codes 0 to 3, so 3 gives FINISHED; 0 and 7 are
  // taken as codes themselves, and the trace then names no new state. The command parameter is one
  // above its code: 3 gives COUNT_Q, while 0 and 99 give NONE. Probe 4294967295 is the same 32
  // bits as -1.
  const std::vector<Case> cases = {
      {"idle to finished", kIdle, 0, 0, "", 3, 5, 3, "12\r",
       "Postbox changed from 'IDLE' to'FINISHED, '\rProbe requested = 0      : Probe returned = 5\r"
       "Command requested = 'NONE' : Command returned = 'COUNT_Q'\r"
       "Parameter sent = ''        : Parameter returned = '12'\r",
       kFinished, 2},
      {"primed to failed", kPrimed, 4, 7, "abc", 4, 7, 5, "x\r",
       "Postbox changed from 'PRIMED' to'FAILED, '\rProbe requested = 7      : Probe returned = 7\r"
       "Command requested = 'NAME_Q' : Command returned = 'NAME_Q'\r"
       "Parameter sent = 'abc'        : Parameter returned = 'x'\r",
       kFailed, 4},
      {"finished to idle", kFinished, 32, 0, "21.5,K", 1, 0, 33, "V\r",
       "Postbox changed from 'FINISHED' to'IDLE, '\rProbe requested = 0      : Probe returned = 0\r"
       "Command requested = 'VOLTAGE_Q' : Command returned = 'VOLTAGE_Q'\r"
       "Parameter sent = '21.5,K'        : Parameter returned = 'V'\r",
       kIdle, 32},
      {"failed to primed, command 0 is NONE", kFailed, 2, 0, "", 2, 4294967295u, 0, "abc\r",
       "Postbox changed from 'FAILED' to'PRIMED, '\rProbe requested = 0      : Probe returned = -1\r"
       "Command requested = 'COUNT_Q' : Command returned = 'NONE'\r"
       "Parameter sent = ''        : Parameter returned = 'abc'\r",
       kPrimed, 0},
      {"state code 0 directly, no state word", kIdle, 0, 0, "", 0, 1, 99, "z\r",
       "Postbox changed from 'IDLE' to\rProbe requested = 0      : Probe returned = 1\r"
       "Command requested = 'NONE' : Command returned = 'NONE'\r"
       "Parameter sent = ''        : Parameter returned = 'z'\r",
       kIdle, 0},
      {"state code 7 directly sets FAILED", kIdle, 0, 0, "", 7, 1, 1, "\r",
       "Postbox changed from 'IDLE' to\rProbe requested = 0      : Probe returned = 1\r"
       "Command requested = 'NONE' : Command returned = 'NONE'\r"
       "Parameter sent = ''        : Parameter returned = ''\r",
       kFailed, 0},
      {"a state outside the table keeps the reply", 9, 0, 0, "", 3, 0, 1, "\r",
       "earlier'FINISHED, '\rProbe requested = 0      : Probe returned = 0\r"
       "Command requested = 'NONE' : Command returned = 'NONE'\r"
       "Parameter sent = ''        : Parameter returned = ''\r",
       kFinished, 0},
  };
  for (const Case& c : cases) {
    Postbox postbox;
    postbox.postRequest(c.requestCode, c.requestProbe, c.requestText);
    // Stored directly, after the request is posted, so that 9 stays 9; set by setPostboxState it
    // would become FAILED and the row for a state outside the table would test nothing new.
    postbox.postboxState.store(c.before);
    char buffer[1024] = {};
    TextBuffer reply(buffer, sizeof buffer);
    // The earlier text shows whether the trace replaces the reply or adds to it. From a known
    // state it is replaced; from state 9 it remains in front of the trace.
    reply.assign("earlier");
    postbox.testScpi(c.newState, c.probe, c.commandPlusOne, c.text, reply);
    EXPECT_EQ(reply.view(), c.trace) << c.what;
    EXPECT_EQ(postbox.state(), c.after) << c.what;
    // 1234 is no command code, so an expected 0 must really have been written.
    uint32_t code = 1234;
    int32_t probe = 0;
    char text[128] = {};
    TextBuffer out(text, sizeof text);
    postbox.readResponse(code, probe, out);
    EXPECT_EQ(code, c.returnedCode) << c.what;
    EXPECT_EQ(probe, static_cast<int32_t>(c.probe)) << c.what;
    EXPECT_EQ(out.view(), c.text) << c.what << ": the response keeps the line's CR";
  }
}

// TEST:SCPI from a second client ends the request that a first client waits
// for.
TEST(PostboxTestScpi, AnswersOrFailsAPendingRequest) {
  struct Case {
    uint32_t newState, commandPlusOne;
    const char* text;
    bool ok;
    const char* reply;
  };
  // All rows interrupt a request for COUNT_Q, code 2. Command parameter 3 matches it, and 4 names
  // code 3, NAME, which is refused although the state is FINISHED.
  const std::vector<Case> cases = {
      {4, 3, "7\r", false, "Error: request to application failed\r"},
      {3, 3, "7\r", true, "7\r"},
      {3, 4, "7\r", false, "Error: application returned wrong command string('NAME' returned)\r"},
      {1, 3, "7\r", false, "Error: postbox unexpectedly returned to 'idle'\r"},
  };
  for (const Case& c : cases) {
    Postbox postbox;
    platform::Mutex commandLock;
    Asked asked;
    std::thread waiting([&] { asked = askOnChannel(postbox, commandLock, PostboxCommand::COUNT_Q, 0, ""); });
    // The request must be pending before TEST:SCPI runs; otherwise the trace would start from IDLE
    // and the channel's request would come after the answer.
    ASSERT_TRUE(eventually([&] { return postbox.pollForCommand(); }));
    {
      // The second client takes the command lock as its line would; it can, because the waiting
      // channel has given it up for the length of its wait.
      std::lock_guard<platform::Mutex> held(commandLock);
      char buffer[1024] = {};
      TextBuffer reply(buffer, sizeof buffer);
      postbox.testScpi(c.newState, 0, c.commandPlusOne, c.text, reply);
      EXPECT_NE(reply.view().find("Postbox changed from 'PRIMED' to"), std::string_view::npos) << reply.c_str();
      EXPECT_NE(reply.view().find("Command requested = 'COUNT_Q'"), std::string_view::npos) << reply.c_str();
    }
    waiting.join();
    EXPECT_EQ(asked.ok, c.ok) << c.reply;
    EXPECT_EQ(asked.reply, c.reply);
    EXPECT_EQ(postbox.state(), kIdle);
  }
}

// The probe-index check, with a host that answers the count.
TEST(HostLinkProbeIndex, ChecksInOrder) {
  struct Case {
    bool remote;
    uint32_t probe;
    const char* count;  // the host's answer to COUNT_Q; nullptr answers with a wrong name
    bool ok;
    const char* reply;
    size_t requests;
  };
  const char* const notRemote = "Error: Command not available (Varnex not in REMote mode)\r";
  // The checks run from cheap to costly: remote mode, then 0, then the limit of 127, and only then
  // the question to the host, so the first five rows post no request. The probe is unsigned, which
  // makes 4000000000 too large and not negative. An index equal to the count is accepted, and an
  // answer without a number counts as 0 probes.
  const std::vector<Case> cases = {
      {false, 1, "3\r", false, notRemote, 0},
      {false, 0, "3\r", false, notRemote, 0},
      {true, 0, "3\r", false, "Error: Invalid probe index\r", 0},
      {true, 128, "3\r", false, "Error: Maximum probe index = 127\r", 0},
      {true, 4000000000u, "3\r", false, "Error: Maximum probe index = 127\r", 0},
      {true, 4, "3\r", false, "Error: Probe not found (only 3 probes in database)\r", 1},
      {true, 3, "3\r", true, "", 1},
      {true, 127, "127\r", true, "", 1},
      {true, 12, " +12 probes\r", true, "", 1},
      {true, 1, "none\r", false, "Error: Probe not found (only 0 probes in database)\r", 1},
      {true, 1, "-2\r", false, "Error: Probe not found (only -2 probes in database)\r", 1},
      {true, 1, nullptr, false, "Error: application returned wrong command string('NAME_Q' returned)\r", 1},
  };
  for (const Case& c : cases) {
    HostLink link;
    link.setRemoteMode(c.remote);
    platform::Mutex commandLock;
    HostPlayer host(link.postbox, [&](Postbox& p, const HostRequest& r) {
      if (c.count != nullptr) {
        answer(p, r, c.count);
      } else {
        const char probe = 0;
        p.setResponseStrings("NAME_Q", &probe, "3\r");
      }
    });
    char buffer[256] = {};
    TextBuffer reply(buffer, sizeof buffer);
    bool ok = false;
    {
      // The lock must be held before the call, since the exchange inside gives it up while it
      // waits and has it again on return.
      scpi::CommandLock held(commandLock);
      held.hold();
      ok = link.checkProbeIndex(held, reply, c.probe);
    }
    EXPECT_EQ(ok, c.ok) << c.probe << " " << (c.count ? c.count : "wrong name");
    // On success the reply is empty: the host's count is used for the check and does not stay in
    // front of what the command writes next.
    EXPECT_EQ(reply.view(), c.reply) << c.probe;
    const std::vector<HostRequest> seen = host.requests();
    // Asserted before an element is read. The rows with 0 show that a refused index never troubles
    // the host.
    ASSERT_EQ(seen.size(), c.requests) << c.probe;
    if (!seen.empty()) {
      EXPECT_EQ(seen[0].command, "COUNT_Q");
      EXPECT_EQ(seen[0].probe, 0);
      EXPECT_EQ(seen[0].parameter, "");
    }
    EXPECT_EQ(link.postbox.state(), kIdle);
  }
}

TEST(HostLinkRemoteMode, SwitchesWithoutTouchingThePostbox) {
  HostLink link;
  // A new link starts in local mode with the probe database locked.
  EXPECT_FALSE(link.getRemoteStatus());
  EXPECT_TRUE(link.probeDatabaseLocked.load());
  // PRIMED is used because it differs from the initial IDLE, so a mode switch that reset the
  // Postbox would be noticed.
  link.postbox.setPostboxState(kPrimed);
  link.setRemoteMode(true);
  EXPECT_TRUE(link.getRemoteStatus());
  link.setLocal();
  EXPECT_FALSE(link.getRemoteStatus());
  EXPECT_EQ(link.postbox.state(), kPrimed);
}

// Both forms on the same texts: the optional one says when there is no
// number, the plain one reads that as 0.
TEST(HostLinkLeadingInteger, ConvertsLikeAStream) {
  struct Case {
    const char* text;
    std::optional<int32_t> read;
  };
  // Leading white space is skipped, one sign may follow, and digits are read up to the first other
  // character. A sign must stand directly before a digit, so "- 5" and "--5" hold no number.
  // Values out of range stop at the limits: 2147483648 gives INT32_MAX, while -2147483648 still
  // fits.
  const Case cases[] = {{"12\r", 12},
                        {"  7x", 7},
                        {"\t-3", -3},
                        {"\v\n+0042/", 42},
                        {"-0", 0},
                        {"", std::nullopt},
                        {"   ", std::nullopt},
                        {"abc", std::nullopt},
                        {"+", std::nullopt},
                        {"- 5", std::nullopt},
                        {"--5", std::nullopt},
                        {"2147483647", INT32_MAX},
                        {"2147483648", INT32_MAX},
                        {"-2147483648", INT32_MIN},
                        {"99999999999", INT32_MAX},
                        {"-99999999999", INT32_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(readLeadingInteger(c.text), c.read) << c.text;
    // For the plain form "-0" and "abc" are both 0; a caller that must tell them apart needs the
    // optional one.
    EXPECT_EQ(leadingInteger(c.text), c.read.value_or(0)) << c.text;
  }
}

}  // namespace
}  // namespace varnex::hostlink
