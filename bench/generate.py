#!/usr/bin/env python3
"""Writes a realistic database of N projects and a source of M projects for it.

Each project is about 250 bytes, indented: attributes, a description and a few file entries.
Half of the source replaces projects spread evenly over the target; the other half is new.
Usage: generate.py N M TARGET SOURCE

With --shape, writes a pair of one of the shapes below, of size N, and prints the mode it is
run in (add or remove):
  projects            the pair above, with M = N/10
  root-text-runs      a root of N runs of text and CDATA (x<![CDATA[y]]>); the source adds one
  root-text-removals  a line of text, then N projects; the source removes all N
  comments-first      N comments before the root's first element; the source adds N/10
  namespace-uses      a source root declaring N prefixes, one project using each, added to a
                      target of a few projects
  entity-references   the pair above where every project refers to an entity that both files
                      declare
  utf-16, shift-jis   the pair above in those encodings, with an XML declaration saying so
Usage: generate.py --shape NAME N TARGET SOURCE
"""
import sys


def project(name, version, description='a library with tests', extra=''):
    return (f'  <Project name="{name}" language="C++" category="Libraries" version="{version}"'
            f'{extra}>\n'
            f'    <Description>Template {name}: {description}.</Description>\n'
            f'    <File path="CMakeLists.txt" template="lib/CMakeLists.txt"/>\n'
            f'    <File path="src/lib.cpp" template="lib/lib.cpp"/>\n'
            f'  </Project>\n')


def write(path, root, projects, encoding='UTF-8', doctype='', attributes='', first=''):
    with open(path, 'w', encoding=encoding.lower(), newline='\n') as out:
        out.write(f'<?xml version="1.0" encoding="{encoding}"?>\n{doctype}'
                  f'<{root}{attributes}>\n{first}')
        out.writelines(projects)
        out.write(f'</{root}>\n')


def source_names(n, m):
    """Half of M names spread evenly over the target's N, the other half new."""
    replaced = m // 2
    step = max(1, n // max(1, replaced))
    names = [f'project-{(i * step) % n:07d}' for i in range(replaced)]
    return names + [f'new-project-{i:07d}' for i in range(m - replaced)]


def target_names(n):
    return (f'project-{i:07d}' for i in range(n))


def database(n, m, target, source, **file_options):
    description = file_options.pop('description', 'a library with tests')
    write(target, 'PredefinedProjects',
          (project(name, 1, description) for name in target_names(n)), **file_options)
    write(source, 'Projects', (project(name, 2, description) for name in source_names(n, m)),
          **file_options)


def root_text_runs(n, target, source):
    write(target, 'R', [], first='x<![CDATA[y]]>' * n)
    write(source, 'Projects', [project('project-0000000', 2)])
    return 'add'


def root_text_removals(n, target, source):
    names = list(target_names(n))
    write(target, 'PredefinedProjects', (project(name, 1) for name in names),
          first='  Projects of this machine.\n')
    write(source, 'Projects', (project(name, 2) for name in names))
    return 'remove'


def comments_first(n, target, source):
    comments = ''.join(f'  <!-- comment {i} -->\n' for i in range(n))
    write(target, 'PredefinedProjects', [], first=comments)
    write(source, 'Projects', (project(f'new-project-{i:07d}', 2) for i in range(n // 10)))
    return 'add'


def namespace_uses(n, target, source):
    write(target, 'PredefinedProjects', (project(name, 1) for name in target_names(3)))
    prefixes = ''.join(f' xmlns:p{i}="urn:example:p{i}"' for i in range(n))
    write(source, 'Projects',
          (project(f'new-project-{i:07d}', 2, extra=f' p{i}:origin="import"') for i in range(n)),
          attributes=prefixes)
    return 'add'


def entity_references(n, target, source):
    def doctype(root):
        return f'<!DOCTYPE {root} [\n  <!ENTITY kind "a library with tests">\n]>\n'
    write(target, 'PredefinedProjects',
          (project(name, 1, '&kind;') for name in target_names(n)),
          doctype=doctype('PredefinedProjects'))
    write(source, 'Projects',
          (project(name, 2, '&kind;') for name in source_names(n, n // 10)),
          doctype=doctype('Projects'))
    return 'add'


def encoded(encoding):
    def shape(n, target, source):
        database(n, n // 10, target, source, encoding=encoding)
        return 'add'
    return shape


def projects(n, target, source):
    database(n, n // 10, target, source)
    return 'add'


SHAPES = {
    'projects': projects,
    'root-text-runs': root_text_runs,
    'root-text-removals': root_text_removals,
    'comments-first': comments_first,
    'namespace-uses': namespace_uses,
    'entity-references': entity_references,
    'utf-16': encoded('UTF-16'),
    'shift-jis': encoded('Shift_JIS'),
}


def main():
    if sys.argv[1] == '--shape':
        name, n, target, source = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
        if name not in SHAPES:
            sys.exit(f'generate.py: no shape {name!r}; the shapes are {", ".join(SHAPES)}')
        print(SHAPES[name](n, target, source))
        return
    n, m, target, source = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    database(n, m, target, source)


if __name__ == '__main__':
    main()
