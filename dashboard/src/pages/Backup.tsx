export { BackupPage as Backup } from './backup/BackupPage';
