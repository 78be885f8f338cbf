// Kills a child that builds a document in a page store at many moments, inside page writes and
// journal updates too, and checks that what is recovered is the document as of the last change
// the child finished or of the one it was making, and never anything else.
#include "StoreTestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace folvane {
namespace {

// Runs the child on a script, waits until it has said `line`, waits `delay` more, kills it
// with SIGKILL and returns everything it said.
std::string RunChildAndKill(const std::string& sessions, const std::string& script,
                            const std::string& line, std::chrono::microseconds delay) {
    int out[2];
    if (::pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = FOLVANE_STORE_CHILD;
    std::vector<char*> argv = {program.data(), const_cast<char*>(sessions.c_str()),
                               const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string said;
    if (spawned != 0) {
        ::close(out[0]);
        return said;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (said.find(line + "\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 1000) > 0) {
            char buffer[256];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            said.append(buffer, static_cast<std::size_t>(n));
        }
    }
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    return said;
}

// The number N of the last "done N" the child said.
std::size_t LastDone(const std::string& said) {
    std::size_t last = 0;
    for (std::size_t at = said.find("done "); at != std::string::npos;
         at = said.find("done ", at + 1)) {
        last = std::stoul(said.substr(at + 5));
    }
    return last;
}

struct KillPoint {
    std::string after; // the line the child says before the kill
    int delayMicroseconds;
};

// Kills the child running a script at each point and checks the recovered document; says how
// many kills left the last finished change and how many the one in hand.
void CheckKills(const std::vector<KillPoint>& points, const std::string& script = "main") {
    const std::vector<test::DocumentState> states = test::StatesOf(test::ScriptNamed(script));
    int lastFinished = 0;
    int inHand = 0;
    for (const KillPoint& point : points) {
        test::TempDir dir;
        const std::string sessions = (dir.path() / "sessions").string();
        const std::string said = RunChildAndKill(
            sessions, script, point.after, std::chrono::microseconds(point.delayMicroseconds));
        ASSERT_NE(said.find(point.after), std::string::npos) << said;
        const std::size_t done = LastDone(said);
        const QStringList folders = test::SessionFolders(QString::fromStdString(sessions));
        ASSERT_LE(folders.size(), 1);
        test::DocumentState recovered;
        if (!folders.isEmpty()) {
            const RecoveredSession session = ReadSession(folders[0], true);
            recovered = test::StateOf(session);
        }
        const bool asDone = recovered == states[done];
        const bool asNext = done + 1 < states.size() && recovered == states[done + 1];
        lastFinished += asDone ? 1 : 0;
        inHand += asNext && !asDone ? 1 : 0;
        EXPECT_TRUE(asDone || asNext)
            << "killed " << point.delayMicroseconds << " us after \"" << point.after
            << "\": last done " << done << ", recovered " << recovered.size() << " pages";
    }
    std::printf("%zu kills: %d recovered as the last finished change, %d as the one in hand\n",
                points.size(), lastFinished, inHand);
}

TEST(KillTest, TheRecoveredDocumentIsTheLastFinishedChangeOrTheOneInHand) {
    CheckKills({{"begin 1", 0},
                {"begin 2", 2000},
                {"begin 5", 500},
                {"done 7", 0},
                {"begin 9", 3000},
                {"begin 14", 1000},
                {"end", 0}});
}

// The pages of a duplex scan put in order take many moves, and a kill among them keeps the
// pages in the order as scanned or as interleaved, never half way.
TEST(KillTest, AnInterleaveIsRecoveredWholeOrNotAtAll) {
    CheckKills({{"begin 11", 0},
                {"begin 11", 200},
                {"begin 11", 500},
                {"begin 11", 1000},
                {"begin 11", 2000},
                {"begin 11", 4000},
                {"done 11", 0}},
               "interleave");
}

// Text kept for a page while pages come in and are turned is recovered as of a change too: a
// page's text comes back with it, and never the text of a turn it no longer has.
TEST(KillTest, KeptTextIsRecoveredAsOfAChange) {
    CheckKills({{"begin 3", 0},
                {"begin 3", 300},
                {"begin 5", 100},
                {"begin 6", 500},
                {"begin 7", 0},
                {"begin 7", 200},
                {"begin 8", 1000},
                {"end", 0}},
               "text");
}

// The longer run for scripts/kill-test.sh: FOLVANE_KILL_POINTS kill points spread over the whole
// script at pseudo-random moments.
TEST(KillTest, ManyKillPoints) {
    const int count = qEnvironmentVariableIntValue("FOLVANE_KILL_POINTS");
    if (count <= 0) {
        GTEST_SKIP() << "set FOLVANE_KILL_POINTS to run it (scripts/kill-test.sh)";
    }
    std::vector<KillPoint> points;
    unsigned seed = 12345;
    const std::size_t steps = test::StoreScript().size();
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t step = 1 + (seed >> 8) % steps;
        const int delay = static_cast<int>((seed >> 4) % 20000);
        points.push_back({(seed & 1 ? "begin " : "done ") + std::to_string(step), delay});
    }
    CheckKills(points);
}

} // namespace
} // namespace folvane
