import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/tokens.css';
import './styles/page.css';
import './styles/animations.css';
import './styles/common.css';
import './styles/overlay.css';
import './styles/help.css';
import './styles/recording-status.css';
import './styles/settings.css';
import './styles/device-selector.css';
import './styles/update-panel.css';
import './styles/view-fault.css';
import { App } from './entry/App';
import { chooseView } from './entry/chooseView';
import { suppressContextMenu } from './entry/suppressContextMenu';

suppressContextMenu(document);
console.log('🚀 [FRONTEND] Velmora interface starting');
const { view, bodyClass } = chooseView(window.location.search);
document.body.className = bodyClass;
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App view={view} />
  </StrictMode>,
);
