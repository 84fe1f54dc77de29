#pragma once
// Word ".doc" to ".docx" conversion through LibreOffice's "soffice", run as a child process.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::string_view kConverterLogTarget = "cairnote_lib::services::converter";

// Where LibreOffice is looked for, and how long one run of it may take.
struct SofficeSearch {
    // Run through the program search path with "--version"; answered by this name when it exits 0.
    std::string program = "soffice";
    // Otherwise the first of these that exists, answered without running it.
    std::vector<std::filesystem::path> installed_paths = {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"};
    // A run that has not ended by then is stopped, with everything it started. The bound is for a
    // LibreOffice that hangs: one start of it takes some 20 s of processor time, and a machine
    // busy with other work (a build, say) can stretch that past two minutes.
    std::chrono::seconds time_limit{300};
};

// What a finished run of a program left behind.
struct ProgramRun {
    bool exited = false;      // ended on its own with an exit code (not by a signal)
    int exit_code = -1;
    bool timed_out = false;   // stopped at the time limit
    std::string out;
    std::string err;

    bool succeeded() const { return exited && exit_code == 0 && !timed_out; }
};

// Runs a program (looked up through the search path when the name has no slash) with an argument
// vector, standard input from /dev/null and both outputs captured, in a process group of its own
// that is killed when the time limit passes. The error is the one of a program that could not be
// started, with the operating system's text.
Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& arguments,
                               std::chrono::seconds time_limit);

// The program to run for LibreOffice, or the empty text when there is none.
std::string find_soffice(const SofficeSearch& search);

// The converter this machine offers, detected once on first use and kept; and the conversion.
class DocConverter {
public:
    explicit DocConverter(SofficeSearch search = {}) : search_(std::move(search)) {}

    // The first call runs the detection (and logs what it found); callers arriving meanwhile wait
    // for it; later calls answer the same kind. The program it found is kept for the conversions.
    model::ConverterKind detect_converter_kind();
    // Searches anew, so a LibreOffice installed after the detection shows in libreOfficePath while
    // `active` keeps the detected kind.
    model::ConverterDiagnostic diagnose();
    // The converted document as base64. Each conversion writes into a fresh private folder
    // (mode 0700) that is removed afterwards. A converted file that cannot be read answers the
    // operating system's text alone, without an error prefix.
    Result<std::string> convert_doc_to_docx_base64(std::string_view path);

private:
    SofficeSearch search_;
    std::once_flag detected_;
    model::ConverterKind kind_ = model::ConverterKind::None;
    std::string program_;  // what the detection found; conversions run it without a new probe
};

// The converter of this process, searched for in the standard places.
DocConverter& process_doc_converter();

}  // namespace cairnote::services
