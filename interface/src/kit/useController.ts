// A controller (controller.ts) made once for a component, started while it is mounted and stopped when it
// goes, with its state read as it changes.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { Controlled } from './controller';

export function useController<C extends Controlled<object>>(create: () => C): [ReturnType<C['state']>, C] {
  const [controller] = useState(create);
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.state) as ReturnType<C['state']>;
  return [state, controller];
}
