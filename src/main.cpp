// The process entry: collect the arguments and the environment once, run,
// and end with run's exit code. Memory running short where no file read can
// say so ends the run with "error: out of memory" and code 1; a fault that
// escapes a command ends it with one error line and code 101. Either way the
// stack is unwound first, so the lock is let go and temporaries removed.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    platform::ignore_broken_pipe();
    platform::set_memory_aside();
    const std::vector<std::string> args(argv, argv + argc);
    int code = 101;
    try {
        code = run(args, platform::environment(), std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "error: out of memory\n";
        code = 1;
    } catch (const std::exception& e) {
        std::cerr << "error: internal fault: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "error: internal fault\n";
    }
    std::cout.flush();
    return code;
}
