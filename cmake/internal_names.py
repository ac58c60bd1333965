#!/usr/bin/env python3
"""Names with internal linkage that two source files of one target both define.

The build compiles a target's sources in groups, one translation unit each (cmake/Ostrel.cmake), so two
files' names in unnamed namespaces, or static at namespace scope, meet as soon as the grouping puts the
files together: a file added or renamed anywhere in the target can move the groups and break the build in
files that no change touched. This check fails on every such pair, wherever the groups happen to split
them today. Two type or namespace aliases of the same name and the same meaning are no clash.

  internal_names.py <list>    the list holds "<target>\\t<source path>" lines (the build writes it)
  internal_names.py --self-test
"""
import re
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

ALIAS = re.compile(r'^(?:using|namespace)\s+([A-Za-z_]\w*)\s*=\s*([^;]*);')
DECLARATIONS = [
    re.compile(r'^(?:template\s*<.*>\s*)?(?:struct|class|union)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?(?:[:{]|$)'),
    re.compile(r'^enum(?:\s+class|\s+struct)?\s+([A-Za-z_]\w*)'),
    # Functions and variables: a type, then the name and what follows a declared name.
    re.compile(r'^(?:template\s*<.*>\s*)?(?:(?:inline|static|constexpr|consteval|constinit|const|thread_local|'
               r'\[\[[^\]]*\]\])\s+)*[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*(?:\(|=|\{|\[|;)'),
]
NOT_NAMES = {'if', 'for', 'while', 'switch', 'return', 'operator', 'sizeof', 'decltype', 'static_assert', 'namespace'}


def without_comments_and_strings(text):
    text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
    text = re.sub(r'R"([^(\s]*)\((?:.|\n)*?\)\1"', lambda m: '""' + '\n' * m.group(0).count('\n'), text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)
    return re.sub(r'//[^\n]*', '', text)


def internal_names(text):
    """{(namespace, name): (line, meaning)}: the file's internal names by the named namespace they are in;
    meaning is an alias's target, else None."""
    names = {}
    depth = 0
    unnamed = []      # the depths at which an unnamed namespace opened
    named = []        # (depth, name) of the named namespaces open
    namespaces = {0}  # the depths that are namespace scope
    for number, line in enumerate(without_comments_and_strings(text).split('\n'), start=1):
        stripped = line.strip()
        in_unnamed = bool(unnamed) and depth == unnamed[-1] + 1
        static_here = depth in namespaces and stripped.startswith('static ')
        if stripped and not stripped.startswith('#') and (in_unnamed or static_here):
            where = '::'.join(name for _, name in named)
            alias = ALIAS.match(stripped)
            if alias:
                names.setdefault((where, alias.group(1)), (number, ' '.join(alias.group(2).split())))
            elif not stripped.startswith('using namespace'):
                for pattern in DECLARATIONS:
                    m = pattern.match(stripped)
                    if m and m.group(1) not in NOT_NAMES:
                        names.setdefault((where, m.group(1)), (number, None))
                        break
        for m in re.finditer(r'\bnamespace(\s+[\w:]+)?\s*\{|\{|\}', line):
            if m.group(0).startswith('namespace'):
                if m.group(1) is None:
                    unnamed.append(depth)
                else:
                    named.append((depth, m.group(1).strip()))
                depth += 1
                namespaces.add(depth)
            elif m.group(0) == '{':
                depth += 1
            else:
                if depth:
                    namespaces.discard(depth)
                depth -= 1
                if unnamed and unnamed[-1] == depth:
                    unnamed.pop()
                if named and named[-1][0] == depth:
                    named.pop()
    return names


def clashes(targets):
    """Lines naming each clash of `targets` ({target: [paths]})."""
    found = []
    for target, paths in sorted(targets.items()):
        seen = defaultdict(list)
        for path in sorted(set(paths)):
            for key, (line, meaning) in internal_names(Path(path).read_text(errors='replace')).items():
                seen[key].append((path, line, meaning))
        for (namespace, name), places in sorted(seen.items()):
            if len(places) < 2:
                continue
            meanings = {meaning for _, _, meaning in places}
            if len(meanings) == 1 and None not in meanings:
                continue  # the same alias again
            where = ', '.join(f'{path}:{line}' for path, line, _ in places)
            qualified = f'{namespace}::{name}' if namespace else name
            found.append(f'{target}: "{qualified}" is defined in more than one file: {where}')
    return found


def self_test():
    with tempfile.TemporaryDirectory() as tmp:
        files = {
            'a.cpp': 'namespace x {\nnamespace {\nvoid note(int n) {}\nusing Clock = std::chrono::steady_clock;\n'
                     'struct Fail {};\nconstexpr int kPut = 1;\n}  // namespace\n}\n',
            'b.cpp': 'namespace x {\nnamespace {\n// void kept(int) in a comment\nbool note(int n) {\n  if (n) {}\n'
                     '  return true;\n}\nusing Clock = std::chrono::steady_clock;\nstruct Fail {\n  int code;\n};\n'
                     'const char* kText = "namespace { void hidden() {} }";\n}  // namespace\n'
                     'void outside() {}\n}\n',
            'c.cpp': 'static int kPut = 2;\nnamespace x {\nstatic int kPut = 3;\n}\nint main() { return 0; }\n',
            'd.cpp': 'namespace x {\nnamespace {\nusing Clock = std::chrono::system_clock;\n}\n}\n'
                     'namespace {\nvoid note() {}\n}\n',
        }
        for name, text in files.items():
            Path(tmp, name).write_text(text)
        p = {name: str(Path(tmp, name)) for name in files}
        got = clashes({'one': [p['a.cpp'], p['b.cpp'], p['c.cpp'], p['d.cpp']], 'other': [p['a.cpp']]})
        named = sorted(line.split('"')[1] for line in got)
        expected = ['x::Clock', 'x::Fail', 'x::kPut', 'x::note']
        if named != expected:
            print(f'self-test: found {named}, expected {expected}:\n' + '\n'.join(got))
            return 1
        if clashes({'one': [p['a.cpp']], 'two': [p['b.cpp']]}):
            print('self-test: names in two targets were taken to meet')
            return 1
    print('self-test: passed')
    return 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    targets = defaultdict(list)
    for line in Path(argv[1]).read_text().splitlines():
        if '\t' in line:
            target, path = line.split('\t', 1)
            targets[target].append(path)
    found = clashes(targets)
    for line in found:
        print(line)
    if found:
        print('Share such a helper once (a header of the area), or give one of them another name.')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
