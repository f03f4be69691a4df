-- Run at every start, also on files this program did not make (a site's existing database):
-- the indexes of every key a search matches, cheap when they are there. Made once on a file that
-- lacks them, which on a large worklist takes a few seconds.
-- The search statement orders by key, so an index never changes which rows come back or their order.
CREATE INDEX IF NOT EXISTS WORKLIST_PATIENT_ID ON WORKLIST (UPPER(PATIENT_ID));
CREATE INDEX IF NOT EXISTS WORKLIST_PATIENT_NAME ON WORKLIST (UPPER(PATIENT_NAME));
CREATE INDEX IF NOT EXISTS WORKLIST_START_DATE ON WORKLIST (START_DATE);
-- The identifiers a modality matches whole by SQLite's LIKE, which ignores the case of ASCII letters:
-- in NOCASE order, the one order in which SQLite reads such a LIKE from an index (its LIKE
-- optimisation), when the key does not begin with a wildcard.
CREATE INDEX IF NOT EXISTS WORKLIST_ACCESSION_NUMBER ON WORKLIST (ACCESSION_NUMBER COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS WORKLIST_STATION_AE_TITLE ON WORKLIST (SCHEDULED_STATION_AE_TITLE COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS WORKLIST_STATION_NAME ON WORKLIST (SCHEDULED_STATION_NAME COLLATE NOCASE);
-- An order's procedure, compared exactly when an update or a cancel picks the order's rows.
CREATE INDEX IF NOT EXISTS WORKLIST_REQUESTED_PROCEDURE_ID ON WORKLIST (REQUESTED_PROCEDURE_ID);
