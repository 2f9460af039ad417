// The equaliser section of the strips and the editors it opens.
export { default as EqSection } from './EqSection.jsx';
export { default as PeqButton } from './PeqButton.jsx';
