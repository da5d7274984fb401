#!/usr/bin/env python3
"""Kernel results in the camera's numbers: code that stands for the kernel
(the host, the live mount's files) and the tests of the module and the host
name an errno only as TARGET_E*, never as the C library's E* macro, whose
number is the machine's own (EBADMSG is 74 there, 77 on the camera).

  kernel_errno_check.py ERRNO_TABLE ROOT PATH... [--except PATH...]

PATH is a file or folder under ROOT; --except leaves out files that speak to
this machine (FUSE replies, real system calls). Comments and string
literals do not count. Exit status 1 names every offending line."""
import pathlib
import re
import sys


def code_of(text):
    """The text with comments and string and character literals blanked."""
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                  lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text, flags=re.S)


def main(argv):
    table, root, rest = argv[1], pathlib.Path(argv[2]), argv[3:]
    paths, excepted = rest, []
    if '--except' in rest:
        i = rest.index('--except')
        paths, excepted = rest[:i], {(root / p).resolve() for p in rest[i + 1:]}
    names = re.findall(r'ORV_(?:KERNEL_)?ERRNO\((E\w+),', pathlib.Path(table).read_text())
    if 'EBADMSG' not in names:
        sys.exit(f'{table}: no errno table')
    name = re.compile(r'(?<![A-Za-z0-9_])(' + '|'.join(names) + r')(?![A-Za-z0-9_])')
    files = []
    for p in paths:
        p = root / p
        files += sorted(f for f in p.rglob('*') if f.suffix in ('.cpp', '.h', '.c')) if p.is_dir() else [p]
    bad = 0
    for f in files:
        if f.resolve() in excepted:
            continue
        for n, line in enumerate(code_of(f.read_text()).split('\n'), 1):
            if line.lstrip().startswith('#include'):
                continue
            for m in name.finditer(line):
                print(f'{f.relative_to(root)}:{n}: {m.group(1)} is the C library\'s number; '
                      f'a kernel result is TARGET_{m.group(1)}')
                bad += 1
    print(f'{len(files)} files, {bad} C library errno names in kernel code')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
