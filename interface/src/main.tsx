import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { startReporting } from './lib/reporting';
import { nativeApi, NativeApiContext } from './lib/native';
import './styles.css';

// Error reporting comes first, so that it sees whatever goes wrong afterwards.
startReporting();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <NativeApiContext.Provider value={nativeApi}>
      <App />
    </NativeApiContext.Provider>
  </StrictMode>,
);
