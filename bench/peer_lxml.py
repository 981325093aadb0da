#!/usr/bin/env python3
"""The same edit as `tavo-projects MODE TARGET SOURCE`, written the way a user would write it
with lxml. STRATEGY is `xpath` (one query per name) or `dict` (a dictionary of names).
Usage: peer_lxml.py STRATEGY MODE TARGET SOURCE
"""
import sys

from lxml import etree


def main():
    strategy, mode, target_path, source_path = sys.argv[1:5]
    parser = etree.XMLParser(resolve_entities=False, no_network=True, remove_blank_text=False)
    target = etree.parse(target_path, parser)
    source = etree.parse(source_path, parser)
    root = target.getroot()
    find = etree.XPath('Project[@name = $name]')
    by_name = {}
    if strategy == 'dict':
        for child in root.iterchildren('Project'):
            by_name.setdefault(child.get('name'), []).append(child)
    for project in list(source.getroot().iterchildren(tag=etree.Element)):
        name = project.get('name')
        if strategy == 'xpath':
            matches = find(root, name=name)
            match = matches[0] if matches else None
        else:
            same = by_name.get(name)
            match = same.pop(0) if same else None
        if match is not None:
            root.remove(match)
        if mode == 'add':
            root.append(project)
            if strategy == 'dict' and project.tag == 'Project':
                by_name.setdefault(name, []).append(project)
    target.write(target_path, encoding=target.docinfo.encoding, xml_declaration=True)


if __name__ == '__main__':
    main()
