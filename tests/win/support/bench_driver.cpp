/*
 * Runs the bench program as a child process and talks to it in lines of text: commands go down a
 * pipe to its standard input, and answers are picked out of the report file, which is read again
 * on each poll. A reply counts as new when the report holds more lines with its beginning than
 * before the command was sent. Helpers turn report lines into window data, search the host's log
 * and take screenshots under Wine.
 */
#include "tests/win/support/bench_driver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/win/support/quoted.h"

namespace folvane::test {

namespace {

// The text is read as hexadecimal. A missing field arrives as an empty string and gives a null
// handle.
HWND ParseHandle(const std::string& text) {
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(std::strtoll(text.c_str(), nullptr, 16)));
}

void ParseRect(const std::string& text, RECT* rect) {
    std::sscanf(text.c_str(), "%ld,%ld,%ld,%ld", &rect->left, &rect->top, &rect->right, &rect->bottom);
}

}  // namespace

std::wstring BinDirectory() { return ProgramDirectory() + L"\\..\\..\\bin"; }

// Searching for the space before the key keeps "rect" from matching inside a longer name. In
// "child hwnd=1A pid=7" the key "pid" is found at 13, so the value starts at 13 + 3 + 2 = 18 and
// is "7". A value ends at the next space or at the end of the line, so text with spaces needs
// another way.
std::string ReportField(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

BenchChild ParseBenchChild(const std::string& line) {
    BenchChild child;
    child.hwnd = ParseHandle(ReportField(line, "hwnd"));
    child.parent = ParseHandle(ReportField(line, "parent"));
    child.pid = static_cast<DWORD>(std::strtoul(ReportField(line, "pid").c_str(), nullptr, 10));
    const std::string cls = ReportField(line, "class");
    // The class name is reported in quotes, which are taken off here.
    child.className = cls.size() >= 2 ? cls.substr(1, cls.size() - 2) : cls;
    ParseRect(ReportField(line, "rect"), &child.rect);
    ParseRect(ReportField(line, "screen"), &child.screen);
    child.visible = ReportField(line, "visible") == "1";
    // The text may hold spaces, so ReportField would cut it short. Offset 6 is the opening quote,
    // where UnquoteBytes starts.
    const std::size_t text = line.find(" text=\"");
    if (text != std::string::npos) child.text = FromUtf8(UnquoteBytes(line, text + 6));
    return child;
}

Bench::Bench(const std::wstring& report, const std::wstring& pluginPath) : report_(report) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &sa, 0)) return;
    UniqueHandle readEnd(read);
    // The write end must not be inherited, which the next call sees to. A copy held by the child
    // would keep the pipe open, and it would never see the end of its input.
    input_.reset(write);
    ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = read;
    const std::wstring plugin = pluginPath.empty() ? BinDirectory() + L"\\" + kPluginFile : pluginPath;
    // CreateProcessW may write into the command line, so it has to be a modifiable string.
    std::wstring line = L"\"" + BinDirectory() + L"\\FolvaneBench.exe\" --plugin \"" + plugin + L"\" --report \"" +
                        report + L"\" --stdin";
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return;
    process_.reset(pi.hProcess);
    UniqueHandle thread(pi.hThread);
}

Bench::~Bench() {
    // First the polite request, then the end of input, then up to 30 seconds for the child to
    // leave before it is terminated.
    Send(L"quit");
    input_.reset();
    if (process_ && ::WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0)
        ::TerminateProcess(process_.get(), 1);
}

void Bench::Send(const std::wstring& command) {
    const std::string bytes = ToUtf8(command) + "\n";
    DWORD written = 0;
    if (input_) ::WriteFile(input_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::vector<std::string> Bench::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileBytes(report_));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::size_t Bench::Count(const std::string& start) const {
    std::size_t n = 0;
    // Looking backwards from position 0 can match only there, so this is a test for the line's
    // beginning.
    for (const std::string& line : Lines()) n += line.rfind(start, 0) == 0;
    return n;
}

std::string Bench::Ask(const std::wstring& command, const std::string& reply, DWORD limitMs) {
    // Must be counted before the command goes out, or a quick reply would pass for an old one.
    // With two such lines already there, the third is returned. After the time limit the result is
    // empty.
    const std::size_t before = Count(reply);
    Send(command);
    std::string found;
    PollUntil(
        [&] {
            std::size_t seen = 0;
            for (const std::string& line : Lines()) {
                if (line.rfind(reply, 0) == 0 && ++seen > before) {
                    found = line;
                    return true;
                }
            }
            return false;
        },
        limitMs);
    return found;
}

// The bench writes the "child " lines of a list first and closes it with a "children " line. Each
// older closing line throws away what was gathered so far, so only the list that answers this
// command is returned. With one earlier list, the second closing line ends the search.
std::vector<BenchChild> Bench::Children() {
    const std::size_t before = Count("children ");
    Send(L"children");
    std::vector<BenchChild> current;
    if (!PollUntil([&] { return Count("children ") > before; }, 20000)) return current;
    std::size_t seen = 0;
    for (const std::string& line : Lines()) {
        if (line.rfind("child ", 0) == 0) current.push_back(ParseBenchChild(line));
        if (line.rfind("children ", 0) == 0) {
            if (++seen > before) return current;
            current.clear();
        }
    }
    return {};
}

// A wait of zero that times out means the process has not ended.
bool Bench::Alive() const { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// The result points into the vector passed in, so that vector has to outlive it unchanged. A null
// text matches any child of the class.
const BenchChild* FindChild(const std::vector<BenchChild>& children, const std::string& className,
                            const wchar_t* text) {
    for (const BenchChild& c : children)
        if (c.className == className && (!text || c.text == text)) return &c;
    return nullptr;
}

bool HostLogFile::WaitFor(const std::wstring& part, DWORD limitMs) const {
    return PollUntil([&] { return Text().find(part) != std::wstring::npos; }, limitMs);
}

std::size_t HostLogFile::CountOf(const std::wstring& part) const {
    const std::wstring text = Text();
    std::size_t n = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

COLORREF Screenshot::At(int x, int y) const {
    // Three values per pixel, row after row: at a width of 10, pixel (2, 1) starts at (10 + 2) * 3
    // = 36. The point has to lie inside the picture.
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return RGB(static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
               static_cast<unsigned char>(rgb[i + 2]));
}

bool ReadPpm(const std::string& bytes, Screenshot* shot) {
    std::size_t pos = 0;
    // Returns the next header word, skipping blanks and comments that run from '#' to the end of
    // the line.
    auto token = [&]() {
        for (;;) {
            while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
                continue;
            }
            break;
        }
        const std::size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
        return bytes.substr(start, pos - start);
    };
    if (token() != "P6") return false;
    shot->width = std::atoi(token().c_str());
    shot->height = std::atoi(token().c_str());
    const int maxValue = std::atoi(token().c_str());
    if ((maxValue != 255 && maxValue != 65535) || shot->width <= 0 || shot->height <= 0) return false;
    // Exactly one blank separates the header from the samples. Skipping more could swallow samples
    // that look like blanks.
    ++pos;
    const std::size_t sampleBytes = maxValue == 255 ? 1 : 2;
    const std::size_t samples = static_cast<std::size_t>(shot->width) * static_cast<std::size_t>(shot->height) * 3;
    // A picture still being written is too short and fails here, which lets TakeScreenshot poll
    // until it is complete.
    if (bytes.size() < pos + samples * sampleBytes) return false;
    shot->rgb.resize(samples);
    // Of a 16-bit sample only the first byte is kept, so 0xAB12 becomes 0xAB.
    for (std::size_t i = 0; i < samples; ++i) shot->rgb[i] = bytes[pos + i * sampleBytes];  // high byte first
    return true;
}

// The old file is deleted before the start so that polling cannot accept an earlier picture. Paths
// with a space are refused, as the program and its arguments travel in one string.
bool TakeScreenshot(const std::wstring& ppmPath, Screenshot* shot) {
    const std::string unixPath = UnixPathOf(ppmPath);
    if (!UnderWine() || unixPath.empty() || unixPath.find(' ') != std::string::npos) return false;
    ::DeleteFileW(ppmPath.c_str());
    if (!StartUnixProgram("/usr/bin/import -window root -depth 8 " + unixPath)) return false;
    return PollUntil([&] { return ReadPpm(ReadFileBytes(ppmPath), shot); }, 20000);
}

}  // namespace folvane::test
