// Records as the core sends them, generated in ./protocol from the core's declaration of the
// protocol (its records, the commands' answers and the events' payloads); edit the declaration
// in the core and run `make protocol`, never ./protocol itself.
export type * from './protocol';
