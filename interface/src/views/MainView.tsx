export { MainView } from '../shell/MainView';
