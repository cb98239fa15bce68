// Stand-in for the converter tool in tests. It takes ffmpeg's argument shape
// (... -i [file:]INPUT ... [file:]OUTPUT) and does what its input file says.
// An input whose first line is "#fake" is a script, one command a line:
//   print TEXT   write TEXT to standard output (\r \n \0 \\ are escapes)
//   fill N       write N bytes 'a' to standard output
//   out N        write N bytes to the output file (created or truncated)
//   sleep MS     pause
//   args FILE    write the argument list to FILE, one argument a line
//   pid FILE     write the process id to FILE
//   waitfor FILE pause until FILE exists
//   exit CODE    end with CODE
//   crash        end by abort()
//   hang         wait until killed
// Any other input is copied to the output, exit code 0.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

std::string stripProtocol(const std::string &arg)
{
    return arg.rfind("file:", 0) == 0 ? arg.substr(5) : arg;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == '0' ? '\0' : c;
    }
    return out;
}

void writeOut(const std::string &bytes)
{
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv, argv + argc);
    std::string input;
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-i")
            input = stripProtocol(args[i + 1]);
    }
    if (input.empty() || args.size() < 4) {
        std::cerr << "fakeconverter: no input or output\n";
        return 1;
    }
    const std::string output = stripProtocol(args.back());

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << input << ": No such file or directory\n";
        return 1;
    }
    std::stringstream content;
    content << in.rdbuf();
    const std::string script = content.str();
    if (script.rfind("#fake", 0) != 0) {
        std::ofstream(output, std::ios::binary | std::ios::trunc) << script;
        return 0;
    }

    std::istringstream lines(script);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "print") {
            writeOut(unescape(value));
        } else if (command == "fill") {
            writeOut(std::string(std::stoul(value), 'a'));
        } else if (command == "out") {
            std::ofstream(output, std::ios::binary | std::ios::trunc) << std::string(std::stoul(value), 'o');
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(value)));
        } else if (command == "args") {
            std::ofstream file(value, std::ios::binary);
            for (const std::string &arg : args)
                file << arg << '\n';
        } else if (command == "pid") {
            // Written aside and renamed, so a watcher never sees it half done.
            std::ofstream(value + ".tmp") << getpid() << '\n';
            std::rename((value + ".tmp").c_str(), value.c_str());
        } else if (command == "waitfor") {
            while (!std::ifstream(value))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (command == "exit") {
            return std::stoi(value);
        } else if (command == "crash") {
            std::abort();
        } else if (command == "hang") {
            for (;;) {
#ifdef _WIN32
                std::this_thread::sleep_for(std::chrono::hours(1));
#else
                pause();
#endif
            }
        }
    }
    return 0;
}
