import { Suspense, useState } from 'react';
import { lazyNamed } from './kit/lazy';
import { viewForHash } from './lib/route';
import { MainView } from './views/MainView';

// The main window's view comes with the page's script; the small windows' views are loaded by their pages.
const DictateHudView = lazyNamed(() => import('./views/DictateHudView'), 'DictateHudView');
const RegionSelectorView = lazyNamed(() => import('./views/RegionSelectorView'), 'RegionSelectorView');

export function App() {
  // The view is chosen once, from the hash the window's initialisation script set before the page loaded; a
  // later change of the hash does not swap it.
  const [view] = useState(() => viewForHash(window.location.hash));
  switch (view) {
    case 'dictate-hud':
      return (
        <Suspense>
          <DictateHudView />
        </Suspense>
      );
    case 'region-selector':
      return (
        <Suspense>
          <RegionSelectorView />
        </Suspense>
      );
    default:
      return <MainView />;
  }
}
