import { useState } from 'react';
import { viewForHash } from './lib/route';
import { DictateHudView } from './views/DictateHudView';
import { MainView } from './views/MainView';
import { RegionSelectorView } from './views/RegionSelectorView';

export function App() {
  // The view is chosen once, from the hash the window's initialisation script set before the page loaded; a
  // later change of the hash does not swap it.
  const [view] = useState(() => viewForHash(window.location.hash));
  switch (view) {
    case 'dictate-hud':
      return <DictateHudView />;
    case 'region-selector':
      return <RegionSelectorView />;
    default:
      return <MainView />;
  }
}
