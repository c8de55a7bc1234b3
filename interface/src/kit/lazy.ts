// A component of a module that is loaded the first time it is drawn, so that the first page's script does not
// carry it: `lazyNamed(() => import('./Page'), 'Page')`. Drawn inside a Suspense boundary.
import { lazy, type ComponentType } from 'react';

// Any component, whatever its props.
type AnyComponent = ComponentType<any>;

export function lazyNamed<K extends string, M extends Record<K, AnyComponent>>(load: () => Promise<M>, name: K): M[K] {
  return lazy(() => load().then((module) => ({ default: module[name] }))) as unknown as M[K];
}
