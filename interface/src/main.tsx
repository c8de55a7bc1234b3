import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { nativeApi, NativeApiContext } from './lib/native';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <NativeApiContext.Provider value={nativeApi}>
      <App />
    </NativeApiContext.Provider>
  </StrictMode>,
);
