-- Run at every start, also on files this program did not make (a site's existing database):
-- the indexes of the searches of patients and days, cheap when they are there.
-- The search statement orders by key, so an index never changes which rows come back or their order.
CREATE INDEX IF NOT EXISTS WORKLIST_PATIENT_ID ON WORKLIST (UPPER(PATIENT_ID));
CREATE INDEX IF NOT EXISTS WORKLIST_PATIENT_NAME ON WORKLIST (UPPER(PATIENT_NAME));
CREATE INDEX IF NOT EXISTS WORKLIST_START_DATE ON WORKLIST (START_DATE);
