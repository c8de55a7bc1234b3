export { RegionSelectorPage as RegionSelectorView } from '../screen/RegionSelectorPage';
