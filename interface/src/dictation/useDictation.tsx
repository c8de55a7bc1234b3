// The dictation controller as the main window's view holds it: created with the view, fed the signed-in state,
// and offered to the home page's banner through a context. Only the banner follows every status change; the
// view itself re-renders when a set-up flag turns true.
import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { readToken } from '../auth/token';
import type { NativeApi } from '../lib/native';
import { createDictationController, type DictationController, type DictationStatus } from './controller';

export interface Dictation {
  controller: DictationController;
  openOnboarding(): void;
}

export const DictationContext = createContext<Dictation | null>(null);

/** The controller's status and the operations the banner offers, or null outside the main view. */
export function useDictationStatus(): (Dictation & { status: DictationStatus }) | null {
  const dictation = useContext(DictationContext);
  const source = dictation?.controller ?? idle;
  const status = useSyncExternalStore(source.subscribe, source.status);
  return dictation && { ...dictation, status };
}

const idle = createDictationController({
  invoke: () => Promise.reject(new Error('not started')),
  listen: () => Promise.reject(new Error('not started')),
  readToken: async () => null,
  signedIn: () => false,
  storage: () => null,
});

/**
 * The controller of the view's life; the onboarding opens whenever `needsAccessibility` or `needsModel` turns
 * true, and when `openOnboarding` is called.
 */
export function useDictation(native: NativeApi, signedIn: boolean) {
  const signedInRef = useRef(signedIn);
  signedInRef.current = signedIn;
  const [controller, setController] = useState<DictationController>(idle);
  const [onboardingOpen, setOnboardingOpen] = useState(false);

  useEffect(() => {
    const c = createDictationController({
      invoke: native.invoke,
      listen: native.listen,
      readToken,
      signedIn: () => signedInRef.current,
    });
    setController(c);
    void c.start();
    // The banner says "ready" only once the model is known to be there.
    void c.checkModel();
    return () => c.stop();
  }, [native]);

  const needsAccessibility = useSyncExternalStore(controller.subscribe, () => controller.status().needsAccessibility);
  const needsModel = useSyncExternalStore(controller.subscribe, () => controller.status().needsModel);
  useEffect(() => {
    if (needsAccessibility) setOnboardingOpen(true);
  }, [needsAccessibility]);
  useEffect(() => {
    if (needsModel) setOnboardingOpen(true);
  }, [needsModel]);

  const dictation = useMemo<Dictation>(() => ({ controller, openOnboarding: () => setOnboardingOpen(true) }), [controller]);
  const closeOnboarding = useMemo(() => () => setOnboardingOpen(false), []);
  return { dictation, onboardingOpen, closeOnboarding };
}
