#!/usr/bin/env bash
# Prints the include graph between the folders of each library under Sources (an
# edge "A -> B" when a file in A includes one in B of the same library) and fails
# when a library's folders form a cycle. Takes another sources folder as its
# argument, which is how its own test plants a cycle.
set -euo pipefail
sources="${1:-$(dirname "${BASH_SOURCE[0]}")/../Sources}"
python3 - "$sources" <<'PY'
import os, re, sys
sources = sys.argv[1]
failed = False
for library in sorted(os.listdir(sources)):
    top = os.path.join(sources, library)
    if not os.path.isdir(top): continue
    include = re.compile(r'#include "' + re.escape(library) + r'/([^"]+)"')
    edges = {}
    for root, _, files in os.walk(top):
        for name in files:
            if not name.endswith(('.cpp', '.hpp')): continue
            path = os.path.relpath(os.path.join(root, name), top)
            source = os.path.dirname(path) or '.'
            with open(os.path.join(top, path), encoding='utf-8') as file:
                for target in include.findall(file.read()):
                    folder = os.path.dirname(target) or '.'
                    if folder != source: edges.setdefault(source, set()).add(folder)
    for source in sorted(edges):
        for target in sorted(edges[source]): print(f'{library}: {source} -> {target}')
    state, stack = {}, []
    def visit(node):
        state[node] = 'open'; stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 'open':
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt)
                if cycle: return cycle
        stack.pop(); state[node] = 'done'
        return None
    for node in sorted(edges):
        if node in state: continue
        cycle = visit(node)
        if cycle:
            print(f'cycle in {library}: ' + ' -> '.join(cycle), file=sys.stderr)
            failed = True
            break
if failed: sys.exit(1)
print('no cycle between the folders of any library')
PY
