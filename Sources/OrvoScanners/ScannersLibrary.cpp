// The scanner library: the file, content, app, startup and security tools.
namespace orvo::scanners {
const char* libraryName() { return "OrvoScanners"; }
} // namespace orvo::scanners
