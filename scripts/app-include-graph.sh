#!/usr/bin/env bash
# Prints the include graph between the application's folders (an edge "A -> B"
# when a file in A includes one in B) and fails when the folders form a cycle.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../Sources/OrvoCleanApp"
python3 - <<'PY'
import os, re, sys
edges = {}
for root, _, files in os.walk('.'):
    for name in files:
        if not name.endswith(('.cpp', '.hpp')): continue
        path = os.path.join(root, name)[2:]
        source = os.path.dirname(path) or '.'
        for target in re.findall(r'#include "OrvoCleanApp/([^"]+)"', open(path, encoding='utf-8').read()):
            folder = os.path.dirname(target) or '.'
            if folder != source: edges.setdefault(source, set()).add(folder)
for source in sorted(edges):
    for target in sorted(edges[source]): print(f'{source} -> {target}')
state, stack = {}, []
def visit(node):
    state[node] = 'open'; stack.append(node)
    for nxt in sorted(edges.get(node, ())):
        if state.get(nxt) == 'open':
            print('cycle: ' + ' -> '.join(stack[stack.index(nxt):] + [nxt]), file=sys.stderr); sys.exit(1)
        if nxt not in state: visit(nxt)
    stack.pop(); state[node] = 'done'
for node in sorted(edges):
    if node not in state: visit(node)
print('no cycle between the folders')
PY
