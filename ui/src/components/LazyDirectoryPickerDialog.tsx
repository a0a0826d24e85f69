// Browser mode's folder chooser, fetched when the first folder is asked for (adding a
// repository in the settings).
import { useSyncExternalStore } from 'react';
import { currentDirectoryRequest, subscribeDirectoryRequests } from '../api/directoryPicker';
import { lazyWhenUsed } from '../lib/lazyWhenUsed';

const LoadedPicker = lazyWhenUsed<{ asked: boolean }>(
  () =>
    import('./DirectoryPickerDialog').then(({ DirectoryPickerDialog }) => DirectoryPickerDialog),
  (props) => props.asked,
);

export function DirectoryPickerDialog() {
  const request = useSyncExternalStore(subscribeDirectoryRequests, currentDirectoryRequest);
  return <LoadedPicker asked={request !== null} />;
}
