// The dictation controller as the main window's view holds it: created with the view, fed the signed-in state,
// and offered to the home page's banner through a context.
import { createContext, useContext, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { readToken } from '../auth/token';
import type { NativeApi } from '../lib/native';
import { createDictationController, type DictationController, type DictationMode, type DictationStatus } from './controller';

export interface Dictation {
  status: DictationStatus;
  chooseMode(mode: DictationMode): void;
  openOnboarding(): void;
}

export const DictationContext = createContext<Dictation | null>(null);

export function useDictationContext(): Dictation | null {
  return useContext(DictationContext);
}

const idle = createDictationController({
  invoke: () => Promise.reject(new Error('not started')),
  listen: () => Promise.reject(new Error('not started')),
  readToken: async () => null,
  signedIn: () => false,
  storage: () => null,
});

/**
 * The controller of the view's life and its status; the onboarding opens whenever `needsAccessibility` or
 * `needsModel` turns true, and when `openOnboarding` is called.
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
    return () => c.stop();
  }, [native]);

  const status = useSyncExternalStore(controller.subscribe, controller.status);
  useEffect(() => {
    if (status.needsAccessibility) setOnboardingOpen(true);
  }, [status.needsAccessibility]);
  useEffect(() => {
    if (status.needsModel) setOnboardingOpen(true);
  }, [status.needsModel]);

  const dictation: Dictation = {
    status,
    chooseMode: controller.chooseMode,
    openOnboarding: () => setOnboardingOpen(true),
  };
  return { dictation, onboardingOpen, closeOnboarding: () => setOnboardingOpen(false) };
}
