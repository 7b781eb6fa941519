// Taking the lock on a record file in turn: at once when the file is free, in line behind a desk
// that holds it, given up with nothing kept, and never put back at the end of the line by a
// stray interruption. Other desks are played by other open file descriptions of the same file
// in this process, whose locks conflict as another program's do.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "records/file_lock.hpp"
#include "records/file_port.hpp"
#include "support/faulty_file_port.hpp"
#include "support/scratch_directory.hpp"

namespace {

using records::call_result;
using records::lock_kind;
using records::posix_files;

// Whether an opening failed because its wait was given up.
bool given_up(const records::result<int>& opened) {
    return opened.failed() && opened.failure()->step == records::file_step::lock &&
           opened.failure()->error == records::wait_given_up;
}

// A wait whose pauses do what the test says: each runs `step` and returns what it returns; a
// pause that goes on sleeps until the waiting thread wakes it, or at most `longest`.
class scripted_wait final : public records::lock_wait {
  public:
    // The limit keeps a pause that nobody wakes from hanging the test: it ends by itself after
    // `longest`, 30 seconds unless the test gives less.
    explicit scripted_wait(std::function<bool()> step,
                           std::chrono::milliseconds longest = std::chrono::seconds(30))
        : step_(std::move(step)), longest_(longest) {}

    void begin() override { began = true; }
    // The step runs before the mutex is taken, so it may release locks that bring on a wake at
    // once. Such a wake stays in wake_pending_ and the sleep below ends without delay. A step that
    // returns false gives the wait up with no sleep.
    bool pause() override {
        if (!step_()) {
            return false;
        }
        std::unique_lock guard(mutex_);
        woken_.wait_for(guard, longest_, [&] { return wake_pending_; });
        // Used up here, so that a wake ends one pause and does not cut the next one short; several
        // wakes before this point count as one.
        wake_pending_ = false;
        return true;
    }
    // The flag is set under the mutex, so a wake cannot slip in between the sleeper's look at the
    // flag and its sleep.
    void wake() noexcept override {
        {
            const std::lock_guard guard(mutex_);
            wake_pending_ = true;
        }
        woken_.notify_all();
    }
    void end() override { ended = true; }

    // Stays false when the lock is had without waiting, which is how a test tells the two courses
    // apart.
    bool began = false;
    bool ended = false;

  private:
    std::function<bool()> step_;
    std::chrono::milliseconds longest_;
    std::mutex mutex_;
    std::condition_variable woken_;
    // Guarded by mutex_. It remembers a wake that comes before the sleep has started, which the
    // condition variable alone would lose.
    bool wake_pending_ = false;
};

// scratch_ is built before the constructor's body writes "bol", and the destructor's body closes
// the descriptors before scratch_ goes. Both orders matter, as the files are named relative to the
// current directory.
class FileLock : public ::testing::Test {
  protected:
    FileLock() { std::ofstream("bol", std::ios::binary) << std::string(155 * 3, 'x'); }
    // Closing a desk's only descriptor also ends its open file description, and with that any lock
    // the desk still has.
    ~FileLock() override {
        for (const int descriptor : opened_) {
            ::close(descriptor);
        }
    }

    // Another open file description of "bol": another desk.
    int desk(int flags = O_RDWR) {
        // A fresh open each time, not a duplicate of a descriptor: duplicates share one open file
        // description, and their locks would not conflict.
        const int descriptor = ::open("bol", flags | O_CLOEXEC);
        EXPECT_GE(descriptor, 0);
        opened_.push_back(descriptor);
        return descriptor;
    }

    // Whether no desk holds anything of the file: yet another one can take the records and the
    // turnstile exclusively, and then gives them back.
    testing::AssertionResult holds_nothing() {
        const int other = desk();
        const call_result records_taken = posix_files().try_lock(other, lock_kind::exclusive);
        const call_result turnstile_taken =
            posix_files().try_turnstile(other, lock_kind::exclusive);
        // Done before the results are looked at, so that a probe that got only one of the two
        // leaves nothing behind either.
        posix_files().unlock(other);
        if (records_taken.failed() || turnstile_taken.failed()) {
            return testing::AssertionFailure()
                   << "records " << records_taken.error << ", turnstile " << turnstile_taken.error;
        }
        return testing::AssertionSuccess();
    }

    testing_support::current_scratch_directory scratch_;
    // Closed by the destructor. A descriptor that comes from open_locked is not in here until the
    // test adds it.
    std::vector<int> opened_;
};

TEST_F(FileLock, IsTakenAtOnceWhenTheFileIsFreeAndLeavesTheTurnstileOpen) {
    scripted_wait waiting([] { return true; });
    const records::lock_wait_in_force in_force(waiting);
    const int mine = desk();
    ASSERT_FALSE(records::take_lock(mine, lock_kind::exclusive).failed());
    EXPECT_FALSE(waiting.began);

    const int other = desk();
    // Even a shared lock is refused, which shows that the first desk holds the records
    // exclusively; a shared hold would have let this one in.
    EXPECT_EQ(posix_files().try_lock(other, lock_kind::shared).error, EAGAIN);
    EXPECT_FALSE(posix_files().try_turnstile(other, lock_kind::exclusive).failed());
}

// `held` is what the desk in front has and `asked` what the one behind it wants. Shared behind
// shared has no case, since those two do not conflict and nobody would wait.
struct holder_case {
    const char* name;
    lock_kind held;
    lock_kind asked;
};

void PrintTo(const holder_case& c, std::ostream* out) {
    *out << c.name;
}

// FileLock is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class FileLockBehindAHolder : public FileLock, public testing::WithParamInterface<holder_case> {};

TEST_P(FileLockBehindAHolder, WaitsUntilTheHolderLeavesAndThenHoldsTheLock) {
    const holder_case& kinds = GetParam();
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, kinds.held).failed());
    bool released = false;
    // The wait may pause more than once, so the flag lets the holder leave only the first time.
    scripted_wait waiting([&] {
        if (!released) {
            released = true;
            posix_files().unlock(holder);
        }
        return true;
    });
    const records::lock_wait_in_force in_force(waiting);
    const int mine = desk();
    ASSERT_FALSE(records::take_lock(mine, kinds.asked).failed());
    EXPECT_TRUE(waiting.began);
    EXPECT_TRUE(waiting.ended);
    // Asking for the kind it held before is refused in each case: a former reader asks for shared
    // against an exclusive lock, a former writer for exclusive against either kind.
    EXPECT_EQ(posix_files().try_lock(holder, kinds.held).error, EAGAIN);
    // It left the turnstile on its way in.
    EXPECT_FALSE(posix_files().try_turnstile(holder, lock_kind::exclusive).failed());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileLockBehindAHolder,
    testing::Values(holder_case{"WriterBehindWriter", lock_kind::exclusive, lock_kind::exclusive},
                    holder_case{"WriterBehindReader", lock_kind::shared, lock_kind::exclusive},
                    holder_case{"ReaderBehindWriter", lock_kind::exclusive, lock_kind::shared}),
    [](const testing::TestParamInfo<holder_case>& info) { return info.param.name; });

TEST_F(FileLock, AWaitingWriterKeepsEveryLaterDeskOutOfTheTurnstile) {
    const int reader = desk();
    ASSERT_FALSE(records::take_lock(reader, lock_kind::shared).failed());
    const int later = desk();
    const int later_read_only = desk(O_RDONLY);
    call_result later_writer;
    call_result later_reader;
    // Both probes must come before the reader's unlock, while the writer is still in line. Their
    // results are kept and checked after the wait is over.
    scripted_wait waiting([&] {
        later_writer = posix_files().try_turnstile(later, lock_kind::exclusive);
        later_reader = posix_files().try_turnstile(later_read_only, lock_kind::shared);
        posix_files().unlock(reader);
        return true;
    });
    const records::lock_wait_in_force in_force(waiting);
    const int writer = desk();
    ASSERT_FALSE(records::take_lock(writer, lock_kind::exclusive).failed());
    EXPECT_EQ(later_writer.error, EAGAIN);
    // A shared request is refused too, so the waiting writer has the turnstile exclusively.
    EXPECT_EQ(later_reader.error, EAGAIN);
}

TEST_F(FileLock, AFileOpenOnlyForReadingPassesTheTurnstileAndWaitsBeyondIt) {
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, lock_kind::exclusive).failed());
    const int next = desk();
    bool turnstile_free = false;
    scripted_wait waiting([&] {
        // It waits for the records without keeping the turnstile from the desks behind it.
        turnstile_free = !posix_files().try_turnstile(next, lock_kind::exclusive).failed();
        // The probe above really took the turnstile for `next`, so it has to be given back or it
        // would stay shut for other desks.
        posix_files().leave_turnstile(next);
        posix_files().unlock(holder);
        return true;
    });
    const records::lock_wait_in_force in_force(waiting);
    const int reader = desk(O_RDONLY);
    ASSERT_FALSE(records::take_lock(reader, lock_kind::shared).failed());
    EXPECT_TRUE(waiting.began);
    EXPECT_TRUE(turnstile_free);
    // The probe has to be exclusive: the reader holds a shared lock, and another shared one would
    // be granted beside it.
    EXPECT_EQ(posix_files().try_lock(holder, lock_kind::exclusive).error, EAGAIN);
}

TEST_F(FileLock, AReaderThatMayWriteTheFileHoldsTheTurnstileLikeEveryDesk) {
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, lock_kind::exclusive).failed());
    const int next = desk();
    const int next_reader = desk(O_RDONLY);
    call_result next_writer_entered;
    call_result next_reader_entered;
    scripted_wait waiting([&] {
        next_writer_entered = posix_files().try_turnstile(next, lock_kind::exclusive);
        next_reader_entered = posix_files().try_turnstile(next_reader, lock_kind::shared);
        posix_files().unlock(holder);
        return true;
    });
    const records::lock_wait_in_force in_force(waiting);
    const records::result<int> opened = records::open_locked("bol", O_RDONLY, 0, lock_kind::shared);
    ASSERT_FALSE(opened.failed());
    opened_.push_back(*opened);
    EXPECT_EQ(next_writer_entered.error, EAGAIN);
    EXPECT_EQ(next_reader_entered.error, EAGAIN);
    // Once it has the records the turnstile is open again.
    EXPECT_FALSE(posix_files().try_turnstile(next, lock_kind::exclusive).failed());
    EXPECT_EQ(posix_files().try_lock(holder, lock_kind::exclusive).error, EAGAIN);
}

// Where the desk waits when it gives up: for the records (it holds the turnstile), for the
// turnstile (a desk ahead of it is in there), or just as its turn came.
enum class give_up_point { waiting_for_records, waiting_for_turnstile, as_the_lock_comes };

void PrintTo(give_up_point point, std::ostream* out) {
    constexpr const char* names[] = {"waiting for the records", "waiting for the turnstile",
                                     "as the lock comes"};
    *out << names[static_cast<int>(point)];
}

class FileLockGivenUp : public FileLock, public testing::WithParamInterface<give_up_point> {};

TEST_P(FileLockGivenUp, ReportsItAndKeepsNothing) {
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, lock_kind::exclusive).failed());
    const int ahead = desk();
    // With `ahead` in the turnstile the new desk cannot get as far as the records, so it gives up
    // one stage earlier than in the other cases.
    if (GetParam() == give_up_point::waiting_for_turnstile) {
        ASSERT_FALSE(posix_files().try_turnstile(ahead, lock_kind::exclusive).failed());
    }
    scripted_wait waiting([&] {
        // The records come free in the same pause that gives up, so the lock may be granted
        // although the desk no longer wants it. It must then be given back, and the wait still
        // reported as given up.
        if (GetParam() == give_up_point::as_the_lock_comes) {
            posix_files().unlock(holder);
        }
        return false;
    });
    const records::lock_wait_in_force in_force(waiting);
    const int mine = desk();
    EXPECT_EQ(records::take_lock(mine, lock_kind::exclusive).error, records::wait_given_up);
    EXPECT_TRUE(waiting.ended);
    // The other two desks let go first, so that anything holds_nothing still finds was kept by the
    // desk that gave up.
    posix_files().unlock(holder);
    posix_files().unlock(ahead);
    EXPECT_TRUE(holds_nothing());
}

INSTANTIATE_TEST_SUITE_P(Points, FileLockGivenUp,
                         testing::Values(give_up_point::waiting_for_records,
                                         give_up_point::waiting_for_turnstile,
                                         give_up_point::as_the_lock_comes),
                         [](const testing::TestParamInfo<give_up_point>& info) {
                             switch (info.param) {
                                 case give_up_point::waiting_for_records:
                                     return "WaitingForTheRecords";
                                 case give_up_point::waiting_for_turnstile:
                                     return "WaitingForTheTurnstile";
                                 case give_up_point::as_the_lock_comes:
                                     return "AsTheLockComes";
                             }
                             return "Other";
                         });

TEST_F(FileLock, OpeningGivenUpSaysSoAndLeavesNothingOpen) {
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, lock_kind::exclusive).failed());
    scripted_wait waiting([] { return false; });
    const records::lock_wait_in_force in_force(waiting);
    const records::result<int> opened =
        records::open_locked("bol", O_RDWR, 0666, lock_kind::shared);
    EXPECT_TRUE(given_up(opened));
    posix_files().unlock(holder);
    EXPECT_TRUE(holds_nothing());
}

TEST_F(FileLock, ATimeLimitedWaitIsGivenUpAtItsLimitWithNothingHeld) {
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, lock_kind::shared).failed());
    records::time_limited_wait waiting(std::chrono::milliseconds(300));
    const records::lock_wait_in_force in_force(waiting);
    const auto start = std::chrono::steady_clock::now();
    const records::result<int> opened =
        records::open_locked("bol", O_RDWR, 0, lock_kind::exclusive);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(given_up(opened));
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
    posix_files().unlock(holder);
    EXPECT_TRUE(holds_nothing());
}

// The limit counts from the wait's making: a second wait under it has only what is left.
TEST_F(FileLock, ATimeLimitedWaitGivesUpAtOnceOnceItsLimitHasPassed) {
    records::time_limited_wait waiting(std::chrono::milliseconds(0));
    const records::lock_wait_in_force in_force(waiting);
    const int mine = desk();
    ASSERT_FALSE(records::take_lock(mine, lock_kind::shared).failed())
        << "a free file needs no wait";
    posix_files().unlock(mine);
    const int holder = desk();
    ASSERT_FALSE(posix_files().try_lock(holder, lock_kind::exclusive).failed());
    EXPECT_EQ(records::take_lock(mine, lock_kind::shared).error, records::wait_given_up);
    posix_files().unlock(holder);
    EXPECT_TRUE(holds_nothing());
}

// Within its limit the wait keeps its place: a desk that came later does not pass it.
TEST_F(FileLock, ATimeLimitedWaitThatIsServedInTimeKeepsItsPlaceInLine) {
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, lock_kind::exclusive).failed());
    const int later = desk();
    call_result later_entered;
    std::thread releasing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        later_entered = posix_files().try_turnstile(later, lock_kind::exclusive);
        posix_files().unlock(holder);
    });
    records::time_limited_wait waiting(std::chrono::seconds(20));
    const records::lock_wait_in_force in_force(waiting);
    const int mine = desk();
    const call_result taken = records::take_lock(mine, lock_kind::exclusive);
    releasing.join();
    ASSERT_FALSE(taken.failed());
    EXPECT_EQ(later_entered.error, EAGAIN) << "the later desk found the turnstile taken";
    EXPECT_EQ(posix_files().try_lock(holder, lock_kind::shared).error, EAGAIN);
}

TEST_F(FileLock, AFileReplacedWhileWaitingIsOpenedAgainAndWaitedFor) {
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, lock_kind::exclusive).failed());
    int step = 0;
    int new_holder = -1;
    scripted_wait waiting(
        [&] {
            if (++step == 1) {
                // Another desk puts a new file in place and holds it; then the old one is free.
                std::ofstream("bol.new", std::ios::binary) << std::string(155, 'y');
                std::rename("bol.new", "bol");
                new_holder = desk();
                EXPECT_FALSE(records::take_lock(new_holder, lock_kind::exclusive).failed());
                posix_files().unlock(holder);
            } else if (step == 2) {
                posix_files().unlock(new_holder);
            }
            return true;
        },
        std::chrono::milliseconds(20));
    const records::lock_wait_in_force in_force(waiting);
    const records::result<int> opened =
        records::open_locked("bol", O_RDWR, 0666, lock_kind::exclusive);
    ASSERT_FALSE(opened.failed()) << opened.failure()->error;
    opened_.push_back(*opened);
    records::file_status mine;
    records::file_status named;
    ASSERT_FALSE(posix_files().status(*opened, mine).failed());
    ASSERT_FALSE(posix_files().status(new_holder, named).failed());
    EXPECT_TRUE(mine.same_file(named));
    EXPECT_EQ(posix_files().try_lock(new_holder, lock_kind::shared).error, EAGAIN);
}

// The test port's calls while one desk holds the file and this one asks: the turnstile, the
// records (busy), then the wait for them.
constexpr std::size_t wait_for_records_call = 3;

TEST_F(FileLock, AStrayInterruptionDoesNotTakeTheDeskOutOfTheLine) {
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, lock_kind::exclusive).failed());
    // Put in force after the holder has its lock, so the holder's own calls do not shift the count
    // that picks the call to fail.
    records::faulty_file_port port;
    const records::files_in_force through(port);
    port.inject({wait_for_records_call, records::injected_fault::kind::interrupted, 0});
    bool released = false;
    scripted_wait waiting([&] {
        if (!released) {
            released = true;
            posix_files().unlock(holder);
        }
        return true;
    });
    const records::lock_wait_in_force in_force(waiting);
    const int mine = desk();
    ASSERT_FALSE(records::take_lock(mine, lock_kind::exclusive).failed());
    // Without this the test would also pass if the interruption never happened. The next check
    // shows that it struck the wait itself, not an earlier call.
    ASSERT_TRUE(port.fault_met());
    EXPECT_EQ(port.failed_call(), records::file_call::wait_for_lock);
    EXPECT_EQ(posix_files().try_lock(holder, lock_kind::shared).error, EAGAIN);
}

TEST_F(FileLock, AWaitThatFailsIsReportedWithNothingHeld) {
    const int holder = desk();
    ASSERT_FALSE(records::take_lock(holder, lock_kind::exclusive).failed());
    records::faulty_file_port port;
    const records::files_in_force through(port);
    port.inject({wait_for_records_call, records::injected_fault::kind::error, ENOLCK});
    // The holder leaves at once: only the failing call can keep this desk from the lock.
    scripted_wait waiting([&] {
        posix_files().unlock(holder);
        return true;
    });
    const records::lock_wait_in_force in_force(waiting);
    const int mine = desk();
    EXPECT_EQ(records::take_lock(mine, lock_kind::exclusive).error, ENOLCK);
    EXPECT_EQ(port.failed_call(), records::file_call::wait_for_lock);
    // The wait may have failed before it paused even once, with the holder still there.
    posix_files().unlock(holder);
    EXPECT_TRUE(holds_nothing());
}

// ---- The signal that ends a wait ----

// A wait that has run its course, so the interrupt's handler is in place.
void wait_once() {
    const int holder = ::open("bol", O_RDWR | O_CLOEXEC);
    records::take_lock(holder, lock_kind::exclusive);
    scripted_wait waiting([&] {
        posix_files().unlock(holder);
        return true;
    });
    const records::lock_wait_in_force in_force(waiting);
    const int mine = ::open("bol", O_RDWR | O_CLOEXEC);
    if (records::take_lock(mine, lock_kind::exclusive).failed() || !waiting.began) {
        // A code of its own: neither exit test below expects 10, so a wait that failed or never
        // began cannot pass for a good result.
        std::_Exit(10);
    }
}

TEST_F(FileLock, TheInterruptSignalFromOutsideStillTakesItsDefaultCourse) {
    // The signal ends only the child process. Exit code 0 would mean that the signal was swallowed
    // after the wait, and the test would fail.
    EXPECT_EXIT(
        {
            wait_once();
            ::kill(::getpid(), records::wait_interrupt_signal());
            std::_Exit(0);
        },
        testing::KilledBySignal(records::wait_interrupt_signal()), "");
}

// Ends with a code that differs from the 0 and the 10 used around it, so a 3 can only come from
// this handler. std::_Exit may be called in a signal handler, while std::exit may not.
void leave_with_3(int) {
    std::_Exit(3);
}

// The handler is set before the wait, so the wait finds it in place when it sets up its own. A
// signal that does not belong to a wait must still reach the earlier one.
TEST_F(FileLock, TheInterruptSignalFromOutsideReachesTheHandlerInstalledBefore) {
    EXPECT_EXIT(
        {
            std::signal(records::wait_interrupt_signal(), leave_with_3);
            wait_once();
            ::kill(::getpid(), records::wait_interrupt_signal());
            std::_Exit(0);
        },
        testing::ExitedWithCode(3), "");
}

}  // namespace
