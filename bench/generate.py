#!/usr/bin/env python3
"""Writes a realistic database of N projects and a source of M projects for it.

Each project is about 250 bytes, indented: attributes, a description and a few file entries.
Half of the source replaces projects spread evenly over the target; the other half is new.
Usage: generate.py N M TARGET SOURCE
"""
import sys


def project(name, version):
    return (f'  <Project name="{name}" language="C++" category="Libraries" version="{version}">\n'
            f'    <Description>Template {name}: a library with tests.</Description>\n'
            f'    <File path="CMakeLists.txt" template="lib/CMakeLists.txt"/>\n'
            f'    <File path="src/lib.cpp" template="lib/lib.cpp"/>\n'
            f'  </Project>\n')


def write(path, root, projects):
    with open(path, 'w', encoding='utf-8') as out:
        out.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<{root}>\n')
        out.writelines(projects)
        out.write(f'</{root}>\n')


def main():
    n, m, target, source = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    write(target, 'PredefinedProjects', (project(f'project-{i:07d}', 1) for i in range(n)))
    replaced = m // 2
    step = max(1, n // max(1, replaced))
    names = [f'project-{(i * step) % n:07d}' for i in range(replaced)]
    names += [f'new-project-{i:07d}' for i in range(m - replaced)]
    write(source, 'Projects', (project(name, 2) for name in names))


if __name__ == '__main__':
    main()
