// The folders of src/ import one another in one direction only: the shell composes the features, the features
// use the kit, and the kit, the client and lib import no feature. A cycle between folders fails here, naming a
// file of each step, and so does an import between two features that share what they need through kit/ or
// uploads/ instead. Tests may reach across (a page's test mounts the shell), so only the program's own files
// count.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, normalize, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = dirname(new URL(import.meta.url).pathname);

/** Every relative module a source names: imports, re-exports and dynamic imports. */
export function specifiersOf(source: string): string[] {
  const found: string[] = [];
  const pattern = /(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.{1,2}\/[^'"]+)['"]/g;
  for (const m of source.matchAll(pattern)) found.push(m[1]);
  return found;
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '.');

type Edges = Map<string, Map<string, string>>;

/** Folder to folder, each edge with one file that makes it. */
function folderEdges(files: Record<string, string>): Edges {
  const edges: Edges = new Map();
  const folders = new Set(Object.keys(files).map(folderOf));
  // "../meetings" names the folder's index module.
  const targetFolder = (path: string) => (folders.has(path) ? path : folderOf(path));
  for (const [file, source] of Object.entries(files)) {
    const from = folderOf(file);
    for (const spec of specifiersOf(source)) {
      const to = targetFolder(normalize(join(dirname(file), spec)));
      if (to === from) continue;
      if (!edges.has(from)) edges.set(from, new Map());
      if (!edges.get(from)!.has(to)) edges.get(from)!.set(to, file);
    }
  }
  return edges;
}

/** The cycles between folders, each as its steps "a -> b (file)"; none for a graph in one direction. */
export function folderCycles(files: Record<string, string>): string[][] {
  const edges = folderEdges(files);
  const cycles: string[][] = [];
  const seen = new Set<string>();
  const visit = (folder: string, path: string[]) => {
    const at = path.indexOf(folder);
    if (at >= 0) {
      const loop = [...path.slice(at), folder];
      cycles.push(loop.slice(1).map((to, i) => `${loop[i]} -> ${to} (${edges.get(loop[i])!.get(to)})`));
      return;
    }
    if (seen.has(folder)) return;
    for (const to of edges.get(folder)?.keys() ?? []) visit(to, [...path, folder]);
    seen.add(folder);
  };
  for (const folder of [...edges.keys()].sort()) visit(folder, []);
  return cycles;
}

/** Features that must not import another one: what they both use lives in a folder they share. */
const APART: [from: string, to: string][] = [
  ['screen', 'recording'],
  ['meetings', 'recording'],
];

/** The imports against `apart`, each as "a -> b (file)". */
export function importsApart(files: Record<string, string>, apart: [string, string][]): string[] {
  const edges = folderEdges(files);
  return apart.flatMap(([from, to]) => {
    const file = edges.get(from)?.get(to);
    return file ? [`${from} -> ${to} (${file})`] : [];
  });
}

function programSources(dir: string): Record<string, string> {
  const files: Record<string, string> = {};
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !/\.tsx?$/.test(entry.name) || /\.test\.tsx?$/.test(entry.name)) continue;
    const path = relative(SRC, join(entry.parentPath, entry.name));
    if (path.startsWith('test/')) continue;
    files[path] = readFileSync(join(SRC, path), 'utf8');
  }
  return files;
}

describe('the folders of src/', () => {
  it('import one another in one direction only', () => {
    const files = programSources(SRC);
    expect(Object.keys(files).length).toBeGreaterThan(50);
    expect(folderCycles(files)).toEqual([]);
  });

  it('keep the features apart that share through a folder of their own', () => {
    expect(importsApart(programSources(SRC), APART)).toEqual([]);
  });

  it.each([
    ['two folders that import each other', { 'a/x.ts': "import { y } from '../b/y';", 'b/y.ts': "export { x } from '../a/x';" }, 1],
    ['a loop through three', { 'a/x.ts': "import '../b/y';", 'b/y.ts': "import('../c/z');", 'c/z.tsx': "import type { X } from '../a/x';" }, 1],
    ['one direction, a file of the root', { 'main.ts': "import { a } from './a/x';", 'a/x.ts': "import { b } from '../b/y';", 'b/y.ts': "import { z } from './z';" }, 0],
    ['a package and a subfolder of its own', { 'a/x.ts': "import { c } from 'react';\nimport { d } from './sub/d';", 'a/sub/d.ts': "import { x } from '../x';" }, 0],
    ['a folder named by its index', { 'a/x.ts': "import { b } from '../b';", 'b/index.ts': "export * from '../a/x';" }, 1],
  ])('the check sees %s', (_name, files, count) => {
    expect(folderCycles(files)).toHaveLength(count);
  });

  it.each([
    ['an import between features kept apart', { 'a/x.ts': "import { y } from '../b/y';", 'b/y.ts': '' }, ['a -> b (a/x.ts)']],
    ['a dynamic import of the folder\'s index', { 'a/x.tsx': "lazy(() => import('../b'));", 'b/index.ts': '' }, ['a -> b (a/x.tsx)']],
    ['the other direction', { 'b/y.ts': "import { x } from '../a/x';", 'a/x.ts': '' }, []],
    ['both through a shared folder', { 'a/x.ts': "import '../s/s';", 'b/y.ts': "import '../s/s';", 's/s.ts': '' }, []],
  ])('the apart check sees %s', (_name, files, found) => {
    expect(importsApart(files, [['a', 'b']])).toEqual(found);
  });
});
