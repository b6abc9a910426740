#include "StartLinux.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

#include "Policy.h"

namespace {

// posix_spawn's file actions and attributes, destroyed with the start.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

void MakeWindowUnreachable() {
    static const bool done = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    (void)done;
}

std::vector<std::string> WorkerEnvironment() {
    std::vector<std::string> kept;
    for (const char* name : kWorkerEnvironment) {
        if (const char* value = std::getenv(name)) {
            kept.push_back(std::string(name) + "=" + value);
        }
    }
    return kept;
}

int StartConfinedProcess(const std::string& program, const std::vector<std::string>& arguments,
                         int input, int output, int error, pid_t& pid) {
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, error, STDERR_FILENO);
    // Nothing else this process holds, whoever opened it without closing it on exec (the
    // toolkit, the desktop's launcher), and no folder of the user's as its current one.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&setup.actions, kWorkerFolder);
    // Every signal at its default and none blocked, whatever the window's toolkit set up, in a
    // process group of its own, which is killed whole.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> environment = WorkerEnvironment();
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (std::string& variable : environment) {
        env.push_back(variable.data());
    }
    env.push_back(nullptr);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                       env.data());
}
