import { useEffect, useState } from 'react';
import { viewForHash, type ViewKey } from './lib/route';
import { DictateHudView } from './views/DictateHudView';
import { MainView } from './views/MainView';
import { RegionSelectorView } from './views/RegionSelectorView';

function useView(): ViewKey {
  const [view, setView] = useState(() => viewForHash(window.location.hash));
  useEffect(() => {
    const update = () => setView(viewForHash(window.location.hash));
    window.addEventListener('hashchange', update);
    // The hash may have changed between the first render and this effect.
    update();
    return () => window.removeEventListener('hashchange', update);
  }, []);
  return view;
}

export function App() {
  switch (useView()) {
    case 'dictate-hud':
      return <DictateHudView />;
    case 'region-selector':
      return <RegionSelectorView />;
    default:
      return <MainView />;
  }
}
