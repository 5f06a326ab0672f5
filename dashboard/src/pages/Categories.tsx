export { CategoriesPage as Categories } from './categories/CategoriesPage';
