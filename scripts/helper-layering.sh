#!/usr/bin/env bash
# Fails when code that is not the helper's could reach the helper's root-side
# service: a file of the application or of the libraries it links
# (Sources/OrvoCleanApp, OrvoCore, OrvoScanners, Platform) that includes
# "OrvoHelper/...", or a CMake file that links the application's targets
# (OrvoCleanAppLib, OrvoClean) to OrvoHelperLib. The two sides share only the
# wire protocol in Sources/OrvoCore/HelperProtocol. The build refuses such a
# link too, however indirect (Sources/OrvoHelper/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
python3 - <<'PY'
import os, re, sys
faults = []
for library in ('OrvoCleanApp', 'OrvoCore', 'OrvoScanners', 'Platform'):
    for root, _, files in os.walk(os.path.join('Sources', library)):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.hpp', '.h', '.mm')): continue
            path = os.path.join(root, name)
            for number, line in enumerate(open(path, encoding='utf-8', errors='replace'), 1):
                if re.match(r'\s*#\s*include\s*[<"]OrvoHelper/', line):
                    faults.append(f'{path}:{number}: includes the helper\'s service: {line.strip()}')
link = re.compile(r'target_link_libraries\s*\(\s*(OrvoCleanAppLib|OrvoClean)\b([^)]*)\)', re.S)
for root, dirs, files in os.walk('.'):
    dirs[:] = [d for d in dirs if d not in ('.git', 'build')]
    for name in files:
        if name != 'CMakeLists.txt' and not name.endswith('.cmake'): continue
        path = os.path.join(root, name)[2:]
        text = re.sub(r'#[^\n]*', '', open(path, encoding='utf-8').read())
        for match in link.finditer(text):
            if re.search(r'\bOrvoHelperLib\b', match.group(2)):
                number = text[:match.start()].count('\n') + 1
                faults.append(f'{path}:{number}: links {match.group(1)} to the helper\'s library')
for fault in faults: print(fault, file=sys.stderr)
if faults: sys.exit(1)
print('the application reaches the helper only through its protocol')
PY
